// HOB list access for PEI modules.
//
// Nothing is cached: every lookup asks the PEI core for the start of the list (or starts
// at the HOB it is given) and walks it to the end HOB, so HOBs created since the previous
// lookup are always seen.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

#include "HobWalk.h"

namespace {

constexpr UINTN kGuidHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
constexpr UINTN kMaxHobLength = 0xFFFF;

const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) +
                                                          Hob->HobLength);
}

// The check that both walks make on the HOB they start at.
BOOLEAN HobStartGiven(const void *HobStart) {
  ASSERT_AT_LINE(82, HobStart != ((void *) 0));
  return HobStart != nullptr;
}

}  // namespace

void *FetchHobList() {
  void *HobList = nullptr;
  const EFI_PEI_SERVICES **PeiServices = FetchPeiServices();
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  ASSERT_EFI_ERROR_AT_LINE(50, Status);
  ASSERT_AT_LINE(51, HobList != ((void *) 0));
  return HobList;
}

void *FindHobOfType(UINT16 Type, const void *HobStart) {
  if (!HobStartGiven(HobStart)) {
    return nullptr;
  }
  const auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(HobStart);
  for (; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = NextHob(Hob)) {
    if (Hob->HobType == Type) {
      return const_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
    }
  }
  return nullptr;
}

void *FindGuidHob(const EFI_GUID *Guid, const void *HobStart) {
  if (!HobStartGiven(HobStart)) {
    return nullptr;
  }
  return WalkToGuidHob(static_cast<const EFI_HOB_GENERIC_HEADER *>(HobStart), Guid);
}

void *FindFirstGuidHob(const EFI_GUID *Guid) {
  return FindGuidHob(Guid, FetchHobList());
}

void *AddGuidHob(const EFI_GUID *Guid, UINTN DataLength) {
  void *Hob = nullptr;
  // HobLength is 16 bits wide: a larger request cannot be described, and cutting it down
  // would hand back a HOB smaller than the caller fills. It fails like a refused CreateHob.
  if (DataLength <= kMaxHobLength - kGuidHobHeaderSize) {
    const EFI_PEI_SERVICES **PeiServices = FetchPeiServices();
    EFI_STATUS Status = (*PeiServices)
                            ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                        static_cast<UINT16>(kGuidHobHeaderSize + DataLength), &Hob);
    if (EFI_ERROR(Status)) {
      Hob = nullptr;
    }
  }
  ASSERT_AT_LINE(250, Hob != ((void *) 0));
  if (Hob == nullptr) {
    return nullptr;
  }
  auto *GuidHob = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  GuidCopy(&GuidHob->Name, Guid);
  return reinterpret_cast<UINT8 *>(GuidHob) + kGuidHobHeaderSize;
}
