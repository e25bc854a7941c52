#include "Machine/Memory.h"

extern "C" {
void *memcpy(void *Destination, const void *Source, UINTN Count) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  // -ffreestanding keeps the compiler from turning these loops back into calls.
  for (UINTN Index = 0; Index < Count; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Count) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To < From) {
    return memcpy(Destination, Source, Count);
  }
  while (Count > 0) {
    Count--;
    To[Count] = From[Count];
  }
  return Destination;
}

void *memset(void *Destination, int Value, UINTN Count) {
  UINT8 *To = (UINT8 *)Destination;
  for (UINTN Index = 0; Index < Count; Index++) {
    To[Index] = (UINT8)Value;
  }
  return Destination;
}

int memcmp(const void *First, const void *Second, UINTN Count) {
  const UINT8 *A = (const UINT8 *)First;
  const UINT8 *B = (const UINT8 *)Second;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}
}

namespace keru::platform {

void CopyBytes(void *Destination, const void *Source, UINTN Count) {
  memmove(Destination, Source, Count);
}

void SetBytes(void *Destination, UINT8 Value, UINTN Count) {
  memset(Destination, Value, Count);
}

bool SameBytes(const void *First, const void *Second, UINTN Count) {
  return memcmp(First, Second, Count) == 0;
}

}  // namespace keru::platform
