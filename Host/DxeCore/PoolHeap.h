// The pool heap of the DXE double: first-fit blocks in a caller-provided region, each with a
// header and guard bytes behind the payload, tagged with its owner so that the buffers a
// driver allocated can be counted apart from the core's own.
#pragma once

#include <Uefi/BaseTypes.h>

namespace dxe {

enum class PoolOwner : UINT32 { Client = 1, Core = 2 };

class PoolHeap {
 public:
  void Initialize(void *Base, UINTN Size);
  // Null when the region has no free block large enough. New client memory is filled with
  // a pattern, so that a reader relying on zeroed pool memory sees garbage.
  void *Allocate(UINTN Size, PoolOwner Owner);
  // FALSE (and a fault counted) when Buffer is not a live block of Owner. Overwritten guard
  // bytes are counted as a fault; the block is freed all the same.
  BOOLEAN Free(void *Buffer, PoolOwner Owner);
  // Size of a live block of Owner, or 0.
  UINTN SizeOf(const void *Buffer, PoolOwner Owner) const;

  UINTN LiveBlocks(PoolOwner Owner) const;
  UINTN LiveBytes(PoolOwner Owner) const;
  UINTN Faults() const { return FaultCount; }
  // Checks the guard bytes of every live block; FALSE (and faults counted) when one is broken.
  BOOLEAN CheckAll();
  // "#serial:size " for each live block of Owner, cut to TextSize.
  void DescribeLive(PoolOwner Owner, CHAR8 *Text, UINTN TextSize) const;

  // The header in front of every block (public for the layout check only).
  struct Block;

 private:
  Block *First() const;
  Block *Next(const Block *Current) const;
  Block *BlockOf(const void *Buffer) const;
  BOOLEAN GuardIntact(const Block *Current) const;

  UINT8 *Base = nullptr;
  UINTN Size = 0;
  UINTN FaultCount = 0;
  UINT64 Serial = 0;
};

}  // namespace dxe
