// The variable "PlatformConfig": the user's preferred resolution, kept across boots.
#include "Platform.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Success alone does not mean a preference exists: a variable too short for the record also
// returns EFI_SUCCESS, so callers must test ResolutionPresent.
EFI_STATUS PlatformConfigRead(PlatformConfigRecord *Record, ConfigElements *Elements) {
  void *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status =
      VariableReadAllocated(kPlatformConfigName, &PlatformSettingsGuid, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  *Elements = 0;
  if (Size > sizeof(*Record)) {
    // A longer variable (from a later layout) still starts with the resolution.
    MemoryCopy(Record, Data, sizeof(*Record));
    *Elements |= ResolutionPresent;
  } else {
    MemoryCopy(Record, Data, Size);
    // A 4-byte variable fills PreferredHorizontal, zeroes PreferredVertical and leaves
    // ResolutionPresent clear; at exactly 8 bytes nothing remains to zero.
    MemoryZero(reinterpret_cast<UINT8 *>(Record) + Size, sizeof(*Record) - Size);
    if (Size == sizeof(*Record)) {
      *Elements |= ResolutionPresent;
    }
  }
  if (Data != nullptr) {
    PoolFree(Data);
  }
  return EFI_SUCCESS;
}

// SetVariable replaces the whole value, so saving over a longer variable cuts it to these 8 bytes
// and drops whatever followed the resolution.
EFI_STATUS PlatformConfigWrite(const PlatformConfigRecord *Record) {
  return gRT->SetVariable(kPlatformConfigName, &PlatformSettingsGuid, kPlatformConfigAttributes,
                          sizeof(*Record), Record);
}
