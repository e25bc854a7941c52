// The DXE double's variables, kept by the test (or the platform) across DxeCore instances to
// model a reboot. The non-volatile ones live in the flash variable store (Host/VariableStore)
// over a RAM flash of the test platform's size, or over the device the platform gives
// (UseFlash: the test core's CFI flash); the volatile ones in a second store over a small RAM
// flash. Constructing a core starts both again as a boot does: the flash store is read and
// checked anew, the volatile store is blank.
#pragma once

#include <Host/VariableStore/VariableStore.h>
#include <Uefi/SystemTable.h>

namespace dxe {

inline constexpr UINTN kMaxVariableNameLength = varstore::kMaxNameLength;
inline constexpr UINTN kMaxVariableDataSize = varstore::kMaxDataSize;
inline constexpr UINT64 kVolatileFlashSize = 32 * 1024;

// A variable as the platform's own view (Find) returns it.
struct VariableRecord {
  BOOLEAN InUse;
  CHAR16 Name[kMaxVariableNameLength + 1];
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  UINTN DataSize;
  UINT8 Data[kMaxVariableDataSize];
};

// Flash in memory: a program ANDs, an erase sets a block to 0xFF.
struct RamFlash {
  UINT8 *Bytes;
  UINT64 Size;
  UINT32 BlockSize;
  FlashDevice Device();
  void Blank();
};

class VariableStore {
 public:
  VariableStore() = default;
  VariableStore(const VariableStore &) = delete;
  VariableStore &operator=(const VariableStore &) = delete;

  // The non-volatile variables on Device from now on; starts the store on it for the boot
  // under way (the core made next for this boot keeps that start) and again at each later
  // core construction, sending each start's report lines to Report (may be null). False
  // when the store cannot be used; reads then find nothing and writes fail.
  bool UseFlash(const FlashDevice &Device, varstore::ReportLine Report, void *ReportContext);
  // Set at ExitBootServices: from then on only variables with runtime access are visible
  // and writable through the services. A new boot (DropVolatile) clears it.
  void SetAtRuntime(bool AtRuntime);
  // The two stores, for their figures and for runtime services that call the store's
  // functions directly (after ExitBootServices, without the DxeCore's active pointer that
  // GetNextVariableName and the other service functions below go through).
  varstore::Store &NonVolatile();
  varstore::Store &VolatileStore();

  // Stores or replaces a variable directly (the platform's own view, no rules applied).
  BOOLEAN Put(const CHAR16 *Name, const EFI_GUID &VendorGuid, UINT32 Attributes, const void *Data,
              UINTN DataSize);
  // Null when absent. The record is the store's copy, valid until the next Find.
  const VariableRecord *Find(const CHAR16 *Name, const EFI_GUID &VendorGuid);
  BOOLEAN Remove(const CHAR16 *Name, const EFI_GUID &VendorGuid);
  // A boot: the flash store started again (unless UseFlash started it for this boot), the
  // volatile variables gone.
  void DropVolatile();
  UINTN Count();
  // Successful SetVariable calls since the store was made.
  UINTN Writes() const { return WriteCount; }

  // The runtime services' view.
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                 UINTN *DataSize, void *Data);
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                 const void *Data);
  EFI_STATUS GetNextName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *VendorGuid);
  EFI_STATUS QueryInfo(UINT32 Attributes, UINT64 *MaximumStorageSize, UINT64 *RemainingStorageSize,
                       UINT64 *MaximumVariableSize);

 private:
  // Both stores, started at the first use (the object stays constant-initialised).
  void Start();
  void StartNonVolatile();
  void StartVolatile();
  bool Holds(varstore::Store &Store, const CHAR16 *Name, const EFI_GUID &VendorGuid);

  bool Started = false;
  bool External = false;
  // UseFlash started the flash store and no core has been made since.
  bool StartedForBoot = false;
  FlashDevice ExternalDevice = {};
  varstore::ReportLine Report = nullptr;
  void *ReportContext = nullptr;
  varstore::Store Nv = {};
  varstore::Store Volatile = {};
  RamFlash NvFlash = {};
  RamFlash VolatileFlash = {};
  UINT8 NvBytes[varstore::kPlatformFlashSize] = {};
  UINT8 VolatileBytes[kVolatileFlashSize] = {};
  VariableRecord Found = {};
  UINTN WriteCount = 0;
};

// Runtime services over the active core's variables, for the runtime services table
// (FillRuntimeServices fills GetVariable and SetVariable).
EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                      EFI_GUID *VendorGuid);
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize,
                                    UINT64 *MaximumVariableSize);

}  // namespace dxe
