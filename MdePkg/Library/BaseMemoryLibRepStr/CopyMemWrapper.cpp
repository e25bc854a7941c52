// Block copy with the processor's repeated string moves; overlapping ranges copy correctly
// in both directions.
#include <Keru/Processor.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

void *MemoryCopy(void *DestinationBuffer, const void *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  ASSERT ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer));
  ASSERT ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer));
  if (DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }

  const UINTN Destination = (UINTN)DestinationBuffer;
  const UINTN Source = (UINTN)SourceBuffer;
  auto *To = static_cast<UINT8 *>(DestinationBuffer);
  const auto *From = static_cast<const UINT8 *>(SourceBuffer);
  if (Source >= Destination || Source + Length - 1 < Destination) {
    // A forward copy never overwrites a source byte before reading it here: either the
    // destination lies below the source or the ranges are apart.
    const UINTN Head = Length & ~static_cast<UINTN>(7);
    MoveQwordsForward(To, From, Length / 8);
    MoveBytesForward(To + Head, From + Head, Length % 8);
  } else {
    // The destination starts inside the source: copy from the top down so that every source
    // byte is read before the copy reaches it.
    MoveBytesBackward(To + Length - 1, From + Length - 1, Length);
  }
  return DestinationBuffer;
}
