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

// The image's own preferred load address, stored as an absolute address. It gives every image
// at least one base relocation, so the relocation directory and its .reloc section are always
// present and a loader never takes a position-independent image for a fixed-address one.
// The linker keeps it with /INCLUDE (ImageToolchain.cmake).
extern "C" const UINT8 __ImageBase;
extern "C" constinit const void *KeruImageBase = &__ImageBase;
