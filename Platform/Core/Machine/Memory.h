// Small memory helpers of the core, and the memcpy/memset/memcmp that the compiler may call.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

void CopyBytes(void *Destination, const void *Source, UINTN Count);
void SetBytes(void *Destination, UINT8 Value, UINTN Count);
bool SameBytes(const void *First, const void *Second, UINTN Count);
inline bool SameGuid(const EFI_GUID *First, const EFI_GUID *Second) {
  return SameBytes(First, Second, sizeof(EFI_GUID));
}
template <typename T>
T ReadAt(UINTN Address) {
  T Value;
  CopyBytes(&Value, (const void *)Address, sizeof(T));
  return Value;
}

}  // namespace keru::platform
