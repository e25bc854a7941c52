// GUID copy and equality on two unaligned 64-bit halves.
#include <Library/BaseLib.h>

// Handles the 16 bytes of a GUID as halves at offsets 0 and 8, through helpers that assert on a
// null pointer and accept any alignment.
EFI_GUID *GuidCopy(EFI_GUID *ToGuid, const EFI_GUID *FromGuid) {
  auto *To = reinterpret_cast<UINT8 *>(ToGuid);
  const auto *From = reinterpret_cast<const UINT8 *>(FromGuid);
  StoreUnaligned64(To, LoadUnaligned64(From));
  StoreUnaligned64(To + 8, LoadUnaligned64(From + 8));
  return ToGuid;
}

BOOLEAN GuidEqual(const EFI_GUID *FirstGuid, const EFI_GUID *SecondGuid) {
  const auto *First = reinterpret_cast<const UINT8 *>(FirstGuid);
  const auto *Second = reinterpret_cast<const UINT8 *>(SecondGuid);
  // The halves at offset 8 are read only when the first halves match.
  return LoadUnaligned64(First) == LoadUnaligned64(Second) &&
                 LoadUnaligned64(First + 8) == LoadUnaligned64(Second + 8)
             ? TRUE
             : FALSE;
}
