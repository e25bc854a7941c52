// First-fit pool heap with guard bytes and owner accounting.
#include <Host/DxeCore/DxeCore.h>

namespace dxe {

namespace {

constexpr UINT64 kLiveMagic = 0x4B4C4F4F50555245ULL;  // "ERUPOOLK"
constexpr UINT64 kFreeMagic = 0x45455246504F4F4CULL;
// Block addresses, spans and payload addresses are all multiples of this.
constexpr UINTN kAlignment = 16;
constexpr UINTN kGuardSize = 16;
constexpr UINT8 kGuardByte = 0xFD;
constexpr UINT8 kFreshByte = 0xAF;
constexpr UINT8 kFreedByte = 0xDD;

// Relies on kAlignment being a power of two, so that the mask clears the low bits: 116 becomes
// 128, and 128 stays 128.
constexpr UINTN RoundUp(UINTN Value) {
  return (Value + kAlignment - 1) & ~(kAlignment - 1);
}

}  // namespace

// Blocks lie back to back: the address of a block plus its Span is the next header, so there is no
// separate list, and every walk depends on Span being right. Payload, Serial and Owner describe an
// allocation only while Magic is kLiveMagic.
struct PoolHeap::Block {
  UINT64 Magic;
  UINTN Span;     // bytes of the whole block: header, payload, guard, padding
  UINTN Payload;  // bytes the owner asked for
  UINT64 Serial;
  UINT32 Owner;
  UINT32 Reserved;
  UINT64 Padding;
};
// The payload starts right behind the header, so it is aligned only if the header size is a
// multiple of 16. Padding brings the fields from 40 to 48 bytes.
static_assert(sizeof(PoolHeap::Block) % kAlignment == 0);

void PoolHeap::Initialize(void *Region, UINTN RegionSize) {
  // The first block header must be aligned; whatever does not fit whole blocks is unused.
  const UINTN Start = RoundUp(reinterpret_cast<UINTN>(Region));
  const UINTN Skipped = Start - reinterpret_cast<UINTN>(Region);
  Base = reinterpret_cast<UINT8 *>(Start);
  // A region of 0x100 bytes at 0x1008 starts at 0x1010 and keeps 0xF0 bytes, losing 8 in front and
  // 8 behind. The comparison keeps the subtraction from wrapping when the region ends before the
  // aligned start.
  Size = RegionSize > Skipped ? (RegionSize - Skipped) & ~(kAlignment - 1) : 0;
  FaultCount = 0;
  Serial = 0;
  if (Size >= sizeof(Block)) {
    Block *Whole = First();
    Whole->Magic = kFreeMagic;
    Whole->Span = Size;
    Whole->Payload = 0;
    Whole->Owner = 0;
  } else {
    // Size 0 makes First return null, so every walk ends at once and Allocate finds nothing.
    Size = 0;
  }
}

PoolHeap::Block *PoolHeap::First() const {
  return Size == 0 ? nullptr : reinterpret_cast<Block *>(Base);
}

PoolHeap::Block *PoolHeap::Next(const Block *Current) const {
  const UINT8 *After = reinterpret_cast<const UINT8 *>(Current) + Current->Span;
  if (After >= Base + Size) {
    return nullptr;
  }
  return reinterpret_cast<Block *>(const_cast<UINT8 *>(After));
}

PoolHeap::Block *PoolHeap::BlockOf(const void *Buffer) const {
  // Only addresses that the heap handed out are accepted: walk instead of trusting a header
  // in front of an arbitrary pointer.
  for (Block *Current = First(); Current != nullptr; Current = Next(Current)) {
    // Compares with the start of the payload, so a pointer into the middle of a buffer matches no
    // block. A block that was already freed is found but carries kFreeMagic, which is how a second
    // Free gets refused.
    if (reinterpret_cast<const UINT8 *>(Current) + sizeof(Block) == Buffer) {
      return Current->Magic == kLiveMagic ? Current : nullptr;
    }
  }
  return nullptr;
}

BOOLEAN PoolHeap::GuardIntact(const Block *Current) const {
  // The guard begins at the requested length, not the rounded one, so even a write one byte past
  // the request is noticed.
  const UINT8 *Guard = reinterpret_cast<const UINT8 *>(Current) + sizeof(Block) + Current->Payload;
  for (UINTN Index = 0; Index < kGuardSize; ++Index) {
    if (Guard[Index] != kGuardByte) {
      return FALSE;
    }
  }
  return TRUE;
}

void *PoolHeap::Allocate(UINTN Request, PoolOwner Owner) {
  // Turns huge requests away before the rounding below could wrap around.
  if (Request > Size) {
    return nullptr;
  }
  // A request of 100 takes 100 + 16 = 116, rounded to 128, plus the 48-byte header: 176. A request
  // of 0 still takes 64.
  const UINTN Needed = sizeof(Block) + RoundUp(Request + kGuardSize);
  for (Block *Current = First(); Current != nullptr; Current = Next(Current)) {
    if (Current->Magic != kFreeMagic) {
      continue;
    }
    // Merge the free blocks that follow before judging the size.
    for (Block *Following = Next(Current); Following != nullptr && Following->Magic == kFreeMagic;
         Following = Next(Current)) {
      // The loop asks for Next(Current) again because the grown Span now leads past the absorbed
      // block. Free does not join neighbours, so it happens here, and the merge stays even if the
      // result is still too small.
      Current->Span += Following->Span;
      Following->Magic = 0;
    }
    if (Current->Span < Needed) {
      continue;
    }
    // Splits only if the rest can hold a header and 16 more bytes, 64 in all, which is what an
    // empty request needs. A smaller rest stays in this block's Span as slack, so that the walk
    // still meets the next header.
    if (Current->Span - Needed >= sizeof(Block) + kAlignment) {
      auto *Rest = reinterpret_cast<Block *>(reinterpret_cast<UINT8 *>(Current) + Needed);
      Rest->Magic = kFreeMagic;
      Rest->Span = Current->Span - Needed;
      Rest->Payload = 0;
      Rest->Owner = 0;
      Current->Span = Needed;
    }
    Current->Magic = kLiveMagic;
    Current->Payload = Request;
    Current->Serial = ++Serial;
    Current->Owner = static_cast<UINT32>(Owner);
    UINT8 *Payload = reinterpret_cast<UINT8 *>(Current) + sizeof(Block);
    for (UINTN Index = 0; Index < Request; ++Index) {
      Payload[Index] = kFreshByte;
    }
    for (UINTN Index = 0; Index < kGuardSize; ++Index) {
      Payload[Request + Index] = kGuardByte;
    }
    return Payload;
  }
  return nullptr;
}

BOOLEAN PoolHeap::Free(void *Buffer, PoolOwner Owner) {
  Block *Current = Buffer == nullptr ? nullptr : BlockOf(Buffer);
  if (Current == nullptr || Current->Owner != static_cast<UINT32>(Owner)) {
    ++FaultCount;
    return FALSE;
  }
  if (!GuardIntact(Current)) {
    ++FaultCount;
  }
  UINT8 *Payload = reinterpret_cast<UINT8 *>(Current) + sizeof(Block);
  // The pattern makes reads through a stale pointer recognizable. The header is left in place
  // because the walk still needs its Span.
  for (UINTN Index = 0; Index < Current->Payload; ++Index) {
    Payload[Index] = kFreedByte;
  }
  Current->Magic = kFreeMagic;
  Current->Owner = 0;
  return TRUE;
}

// The result 0 can also mean a live block of zero bytes.
UINTN PoolHeap::SizeOf(const void *Buffer, PoolOwner Owner) const {
  const Block *Current = BlockOf(Buffer);
  return Current != nullptr && Current->Owner == static_cast<UINT32>(Owner) ? Current->Payload : 0;
}

UINTN PoolHeap::LiveBlocks(PoolOwner Owner) const {
  UINTN Count = 0;
  for (const Block *Current = First(); Current != nullptr; Current = Next(Current)) {
    Count += Current->Magic == kLiveMagic && Current->Owner == static_cast<UINT32>(Owner);
  }
  return Count;
}

UINTN PoolHeap::LiveBytes(PoolOwner Owner) const {
  UINTN Bytes = 0;
  for (const Block *Current = First(); Current != nullptr; Current = Next(Current)) {
    if (Current->Magic == kLiveMagic && Current->Owner == static_cast<UINT32>(Owner)) {
      Bytes += Current->Payload;
    }
  }
  return Bytes;
}

// Goes on after a broken guard, so one call counts a fault for each damaged block. Another call
// counts the same blocks again, as does a later Free.
BOOLEAN PoolHeap::CheckAll() {
  BOOLEAN Intact = TRUE;
  for (const Block *Current = First(); Current != nullptr; Current = Next(Current)) {
    if (Current->Magic == kLiveMagic && !GuardIntact(Current)) {
      ++FaultCount;
      Intact = FALSE;
    }
  }
  return Intact;
}

void PoolHeap::DescribeLive(PoolOwner Owner, CHAR8 *Text, UINTN TextSize) const {
  if (TextSize == 0) {
    return;
  }
  UINTN Used = 0;
  auto Put = [&](CHAR8 Character) {
    // Keeps the last place for the terminator and drops what does not fit: "#7:100 " with a
    // TextSize of 5 becomes "#7:1".
    if (Used + 1 < TextSize) {
      Text[Used++] = Character;
    }
  };
  auto PutNumber = [&](UINT64 Value) {
    // The largest UINT64 has 20 decimal digits. They come out lowest first and are written in
    // reverse.
    CHAR8 Digits[20];
    UINTN Count = 0;
    do {
      Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (Count > 0) {
      Put(Digits[--Count]);
    }
  };
  for (const Block *Current = First(); Current != nullptr; Current = Next(Current)) {
    if (Current->Magic == kLiveMagic && Current->Owner == static_cast<UINT32>(Owner)) {
      Put('#');
      PutNumber(Current->Serial);
      Put(':');
      PutNumber(Current->Payload);
      Put(' ');
    }
  }
  Text[Used] = '\0';
}

}  // namespace dxe
