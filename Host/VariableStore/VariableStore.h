// The UEFI variable store on a flash device: variable records appended to one of two equal
// areas, made current by state marks that only ever clear bits, and copied to the other area
// by a reclaim when the first is full. The format is described in Platform/README.md
// ("The variable store on flash").
//
// One copy of this code serves the test platform's core (over its CFI flash), the host DXE
// double (over a RAM flash) and the keru-vars tool (over a file). It is freestanding and
// keeps every piece of state in the Store record that the caller places and passes: no
// writable static data, no virtual functions, and no calls through a pointer except the
// device's Read, Program and Erase. So the read and write paths (GetVariable, SetVariable,
// GetNextVariableName, QueryVariableInfo) run as well after ExitBootServices from memory
// typed as runtime; the caller then converts the four pointers of Store::Device.
//
// Power cuts: an update writes its new record completely before it marks the old one
// obsolete, and a reclaim switches to the copy with one mark, so that after a cut at any
// point Initialize finds the old value or the new one. Initialize also rolls back a record
// that was never finished, finishes a reclaim that was switched over, drops records that are
// torn or fail their checksum, formats a blank or unrecognisable device, and reports each
// finding as a line of text.
#pragma once

#include <Host/VariableStore/FlashDevice.h>
#include <Uefi/BaseTypes.h>

namespace varstore {

// Size of the test platform's variables device (the variables file).
inline constexpr UINT64 kPlatformFlashSize = 128 * 1024;

// Limits of one variable: the name in characters without its terminator, the data in bytes.
inline constexpr UINT32 kMaxNameLength = 63;
inline constexpr UINT32 kMaxDataSize = 1024;

// What the store knows about its device between calls. Zero-initialised until Initialize.
struct Store {
  FlashDevice Device;
  // Initialize found or made a store it can use; the services fail cleanly otherwise.
  bool Ready;
  // Initialize found no store on the device (blank, or not a store at all) and formatted it.
  bool Formatted;
  // Set by the caller at ExitBootServices: from then on only variables with runtime access
  // are visible and writable.
  bool AtRuntime;
  UINT32 ActiveArea;  // 0 or 1
  UINT32 Generation;  // reclaims the store has gone through
  UINT64 AreaSize;    // half the device
  UINT64 FreeOffset;  // where the next record goes, from the start of the active area
  UINT64 LiveBytes;   // bytes of the live records, padding included
  UINT32 LiveRecords;
  UINT32 DeadRecords;  // obsolete, rolled back or damaged: space that a reclaim frees
};

// One line of Initialize's report, without a line end.
typedef void (*ReportLine)(void *Context, const CHAR8 *Line);

// Takes Device as the store's device (copied into Store), validates what it holds, repairs
// an interrupted update or reclaim, and formats a blank or unusable device. Report (may be
// null) receives what was found and done. Returns Store->Ready: false when the device has an
// unusable geometry or cannot be read or formatted; the services then answer EFI_NOT_FOUND
// for reads and EFI_DEVICE_ERROR for writes.
bool Initialize(Store *Store, const FlashDevice &Device, ReportLine Report, void *ReportContext);

// The runtime services' rules, as UEFI states them for GetVariable, SetVariable,
// GetNextVariableName and QueryVariableInfo.
EFI_STATUS GetVariable(Store *Store, const CHAR16 *Name, const EFI_GUID *VendorGuid,
                       UINT32 *Attributes, UINTN *DataSize, void *Data);
// Size 0, or no access attribute, deletes. Reclaims first when the new record does not fit
// in the free space but would after a reclaim; EFI_OUT_OF_RESOURCES (nothing written) when
// not even then. EFI_DEVICE_ERROR when the flash failed; the store then holds the old value
// or, when the new record was complete, the new one.
EFI_STATUS SetVariable(Store *Store, const CHAR16 *Name, const EFI_GUID *VendorGuid,
                       UINT32 Attributes, UINTN DataSize, const void *Data);
EFI_STATUS GetNextVariableName(Store *Store, UINTN *NameSize, CHAR16 *Name, EFI_GUID *VendorGuid);
// Space counts the records' headers and names as well as their data; space a reclaim would
// free counts as remaining.
EFI_STATUS QueryVariableInfo(Store *Store, UINT32 Attributes, UINT64 *MaximumStorageSize,
                             UINT64 *RemainingStorageSize, UINT64 *MaximumVariableSize);

// The store's figures for a person (the keru-vars tool).
struct Figures {
  UINT32 LiveRecords;
  UINT32 DeadRecords;
  UINT64 FreeBytes;         // after the last record
  UINT64 ReclaimableBytes;  // dead records and damaged space
  UINT32 Generation;
  UINT32 ActiveArea;
};
Figures Describe(const Store &Store);

}  // namespace varstore
