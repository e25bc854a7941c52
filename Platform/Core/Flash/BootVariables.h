// The UEFI variable store of a boot, on the variables flash: the store's code shared with the
// host build (Host/VariableStore) over the core's CFI driver (CfiFlash.h). Each boot starts
// it from what the device holds, as firmware does after a reset or a power cut; an S3 wake
// never does (the wake reads nothing of the variables).
#pragma once

#include "Flash/CfiFlash.h"

#include <Host/DxeCore/Variables.h>
#include <Host/VariableStore/VariableStore.h>

namespace keru::platform {

inline constexpr EFI_GUID kPlatformSettingsVendorGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
inline constexpr CHAR16 kPlatformConfigVariable[] = u"PlatformConfig";

// The driver's record and the store's state, in one place for the runtime code to find.
struct FlashVariables {
  CfiFlash Flash;
  varstore::Store Store;
};

// Starts the store from the device: the store's report on the serial log, each line as the
// store gives it ("variable store: ..."), then what it holds. Returns the store, ready or not
// (a store that is not ready answers every read with EFI_NOT_FOUND).
varstore::Store &StartVariableStore();
// The store the last StartVariableStore made, and the flash driver under it.
FlashVariables &BootFlashVariables();

// The variables flash as the DXE double's non-volatile variables from now on: the store
// started on it at once for the boot under way, and again at each later boot's DXE core,
// its report on the serial log once a boot. Call it before the boot's DXE core is made.
void AttachFlashToDxe(dxe::VariableStore &Variables);
// What Store holds for the platform, on the serial log after the store's report.
void ReportHolding(varstore::Store &Store);

// "PlatformConfig" as the store holds it: false when there is none or it is not 8 bytes.
bool ReadPlatformConfig(varstore::Store &Store, UINT32 *Width, UINT32 *Height,
                        UINT32 *Attributes = nullptr);

}  // namespace keru::platform
