// Block clear with the processor's repeated string stores.
#include <Keru/Processor.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

// Clears whole quadwords, then the tail; a zero Length accepts even a null Buffer.
void *MemoryZero(void *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  ASSERT (Buffer != ((void *) 0));
  // The last byte may be the top address: Buffer 0xFFFFFFFFFFFFFFF8 allows Length 8.
  ASSERT (Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1));

  auto *Bytes = static_cast<UINT8 *>(Buffer);
  StoreQwordsZero(Bytes, Length / 8);
  // Length 13 leaves five bytes from offset 8.
  StoreBytesZero(Bytes + (Length & ~static_cast<UINTN>(7)), Length % 8);
  return Buffer;
}
