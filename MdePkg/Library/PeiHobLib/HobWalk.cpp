// The GUID HOB walk of every HOB lookup by name, on its own so that it can be built for
// speed: relayhub and traillog run it over the whole list on every status code report.
#include "HobWalk.h"

namespace {

const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) +
                                                          Hob->HobLength);
}

// Whether Hob is the end HOB. The type is taken here from the header's first 32-bit word,
// apart from the GUID extension test: the compiler then neither keeps one loaded type for
// both tests (a load more in the walk's common step) nor loads it twice, and both tests
// compare the type in memory.
BOOLEAN EndOfList(const EFI_HOB_GENERIC_HEADER *Hob) {
  UINT32 Word;
  __builtin_memcpy(&Word, Hob, sizeof(Word));
  return (Word & 0xFFFF) == EFI_HOB_TYPE_END_OF_HOB_LIST;
}

// One 64-bit half of a GUID, which may stand at any address.
UINT64 LoadHalf(const EFI_GUID *Guid, UINTN Offset) {
  UINT64 Half;
  __builtin_memcpy(&Half, reinterpret_cast<const UINT8 *>(Guid) + Offset, sizeof(Half));
  return Half;
}

}  // namespace

// Out of line, so that the link-time optimiser cannot inline it into callers built for size,
// whose code layout would give the loop back its extra jump.
[[gnu::noinline]] void *WalkToGuidHob(const EFI_HOB_GENERIC_HEADER *Hob, const EFI_GUID *Guid) {
  const UINT64 NameLow = LoadHalf(Guid, 0);
  const UINT64 NameHigh = LoadHalf(Guid, 8);
  // One exit, so that the cursor can stand in the result register: the match leaves the
  // loop without a move, and only the end HOB costs one to clear it.
  for (;; Hob = NextHob(Hob)) {
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      const auto *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
      if (LoadHalf(&GuidHob->Name, 0) == NameLow && LoadHalf(&GuidHob->Name, 8) == NameHigh) {
        break;
      }
    } else if (EndOfList(Hob)) {
      Hob = nullptr;
      break;
    }
  }
  return const_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
}
