// Block compare with the processor's repeated byte compare.
#include <Keru/Processor.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

INTN MemoryCompare(const void *DestinationBuffer, const void *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  ASSERT (DestinationBuffer != ((void *) 0));
  ASSERT (SourceBuffer != ((void *) 0));
  ASSERT ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer));
  ASSERT ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer));

  const auto *Destination = static_cast<const UINT8 *>(DestinationBuffer);
  const auto *Source = static_cast<const UINT8 *>(SourceBuffer);
  // The compare stops on the first difference, or on the last byte when all are equal; the
  // result comes from the two bytes where it stopped.
  UINTN Position = CompareBytesUntilDifferent(Destination, Source, Length);
  if (Position == Length) {
    Position = Length - 1;
  }
  return static_cast<INTN>(Destination[Position]) - static_cast<INTN>(Source[Position]);
}
