// One text under one string id in every language of a package list.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

// Tags reserved for configuration languages ("x-UEFI", "x-UEFI-ns" ...): they carry keywords,
// not texts for a person, so a display text does not go there.
constexpr CHAR8 kConfigLanguagePrefix[] = "x-UEFI";

}  // namespace

EFI_STRING_ID HiiStringAddAllLanguages(EFI_HII_HANDLE HiiHandle, const CHAR16 *Text) {
  ASSERT (HiiHandle != ((void *) 0));
  CHAR8 *Languages = HiiLanguagesFetch(HiiHandle);
  if (Languages == nullptr) {
    return 0;
  }

  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  EFI_STRING_ID StringId = 0;
  CHAR8 *Language = Languages;
  while (*Language != '\0') {
    CHAR8 *End = Language;
    while (*End != '\0' && *End != ';') {
      ++End;
    }
    CHAR8 *Next = End;
    if (*End == ';') {
      *End = '\0';
      Next = End + 1;
    }

    // The prefix's length, 6, is known here: AsciiLength would only count a constant.
    if (AsciiCompareN(Language, kConfigLanguagePrefix, sizeof(kConfigLanguagePrefix) - 1) != 0) {
      if (StringId == 0) {
        // The first language assigns the id; every later one reuses it.
        Status = gHiiString->NewString(gHiiString, HiiHandle, &StringId, Language, nullptr, Text,
                                       nullptr);
        if (EFI_ERROR(Status) || StringId == 0) {
          // A database that answers without assigning an id must not make this spin.
          break;
        }
      }
      Status = gHiiString->SetString(gHiiString, HiiHandle, StringId, Language, Text, nullptr);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    Language = Next;
  }

  PoolFree(Languages);
  if (EFI_ERROR(Status) || StringId == 0) {
    return 0;
  }
  return StringId;
}
