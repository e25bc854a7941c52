// The EFI runtime half of the platform: the system table an operating system is handed, its
// runtime services table, the configuration tables and the variable store, all in the runtime
// area, a fixed region outside the core image (Machine/MemoryRegions.h). The core zeroes its
// .bss at every entry, the wake from S3 included, and the emulator writes the core's image
// again at every reset; the runtime area is neither, so the services go on working across
// a sleep. Their code stays in the core's text, which the memory map types as runtime code.
//
// SetVirtualAddressMap converts what the operating system reads through its own mapping: the
// 14 entries of the runtime services table, the system table's RuntimeServices,
// ConfigurationTable and FirmwareVendor pointers, and the flash store's device (its context
// and three functions) and the flash's base. The runtime code itself is not
// position-independent and keeps reaching the runtime area and its own data at their
// physical addresses: Linux maps every runtime region 1:1 as well as at its virtual address
// while it calls a service.
#pragma once

#include "Flash/CfiFlash.h"
#include "Machine/MemoryRegions.h"

#include <Host/DxeCore/Variables.h>
#include <Uefi/SystemTable.h>

namespace keru::platform::uefi {

inline constexpr UINTN kMaxConfigurationTables = 8;
inline constexpr UINT64 kRuntimeAreaSignature = 0x4145524145544E52ULL;  // "RNTEAREA"
// The platform's name in the system table ("efi: EFI v2.70 by KERU test platform").
inline constexpr CHAR16 kFirmwareVendor[] = u"KERU test platform";

struct RuntimeArea {
  UINT64 Signature;
  BOOLEAN AtRuntime;  // ExitBootServices has run
  BOOLEAN Virtual;    // SetVirtualAddressMap has run
  UINT16 Pm1aControl;
  UINT32 HighMonotonicCount;
  EFI_SYSTEM_TABLE System;
  EFI_RUNTIME_SERVICES Runtime;
  EFI_CONFIGURATION_TABLE Tables[kMaxConfigurationTables];
  CHAR16 Vendor[sizeof(kFirmwareVendor) / sizeof(CHAR16)];
  // The variables: the DXE double's (Host/DxeCore/Variables.h), the non-volatile ones in the
  // flash store on the variables flash through the core's CFI driver, the volatile ones in a
  // RAM flash of their own; all here, so that they outlive the boot and a wake. The DXE core
  // of an EFI boot runs on this store too.
  CfiFlash Flash;
  dxe::VariableStore Variables;
  // Runtime service calls since the boot, for the log of a wake.
  UINT32 Calls;
};
static_assert(sizeof(RuntimeArea) <= kRuntimeAreaSize, "the runtime area holds its records");

inline RuntimeArea &Area() {
  return *reinterpret_cast<RuntimeArea *>(kRuntimeAreaBase);
}

// At a normal boot (never at a wake), before DXE: the area cleared, the variable store opened
// on the variables flash (its findings on the serial log), the runtime services table filled
// (every slot: EFI_UNSUPPORTED where the platform provides nothing), the system table
// without its boot-time half (EfiBoot.h adds it). Pm1aControl: the port of ResetSystem's
// shutdown. False when the store cannot be used.
bool InitializeRuntimeArea(UINT16 Pm1aControl);
// Adds, replaces or (Table null) removes a configuration table.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, void *Table);
// The boot-time end of ExitBootServices: the system table's boot-time pointers cleared, the
// variable services from now on showing runtime-access variables only.
void EnterRuntime();

}  // namespace keru::platform::uefi
