// The language list of a package list.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

CHAR8 *HiiLanguagesFetch(EFI_HII_HANDLE HiiHandle) {
  ASSERT (HiiHandle != ((void *) 0));
  // A query with size 0 answers with the size the list needs.
  CHAR8 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gHiiString->GetLanguages(gHiiString, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Languages = static_cast<CHAR8 *>(PoolAllocateZeroed(Size));
  if (Languages == nullptr) {
    return nullptr;
  }
  Status = gHiiString->GetLanguages(gHiiString, HiiHandle, Languages, &Size);
  if (EFI_ERROR(Status)) {
    PoolFree(Languages);
    return nullptr;
  }
  return Languages;
}
