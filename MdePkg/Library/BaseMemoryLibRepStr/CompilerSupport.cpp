// The two routines that the compiler may call on its own for struct copies and large
// initialisers. Images only: the host build keeps its C library's versions.
#include <Keru/Processor.h>

extern "C" void *memcpy(void *Destination, const void *Source, UINTN Length) {
  MoveBytesForward(Destination, Source, Length);
  return Destination;
}

extern "C" void *memset(void *Buffer, int Value, UINTN Length) {
  auto *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) {
    Bytes[Index] = static_cast<UINT8>(Value);
  }
  return Buffer;
}
