#include "Machine/MemoryMaps.h"

#include "Acpi/Chipset.h"
#include "Flash/CfiFlash.h"

namespace keru::platform {
namespace {

constexpr UINT64 kRamAttributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

UINT64 AttributesOf(EFI_MEMORY_TYPE Type) {
  return Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData
             ? kRamAttributes | EFI_MEMORY_RUNTIME
             : kRamAttributes;
}

// The ranges of the whole map in ascending order, gaps filled by the span rule; Emit(Base,
// End, Kind or null for RAM) for each.
template <typename Sink>
void WalkRanges(UINT64 RamBytes, Sink Emit) {
  UINT64 At = 0;
  for (const FixedRegion &Region : kFixedRegions) {
    if (Region.Base > At) {
      // A gap: RAM outside the firmware span, reserved inside it.
      UINT64 GapEnd = Region.Base;
      if (At < kFirmwareSpanBase && GapEnd > kFirmwareSpanBase) {
        Emit(At, kFirmwareSpanBase, nullptr);
        At = kFirmwareSpanBase;
      }
      static constexpr FixedRegion kSpanGap = {"", 0, 0, "", false, RegionKind::Reserved};
      Emit(At, GapEnd, At >= kFirmwareSpanBase ? &kSpanGap : nullptr);
    }
    Emit(Region.Base, Region.Base + Region.Size, &Region);
    At = Region.Base + Region.Size;
  }
  if (At < kFirmwareSpanEnd) {
    static constexpr FixedRegion kSpanGap = {"", 0, 0, "", false, RegionKind::Reserved};
    Emit(At, kFirmwareSpanEnd, &kSpanGap);
    At = kFirmwareSpanEnd;
  }
  if (RamBytes > At) {
    Emit(At, RamBytes, nullptr);
  }
}

}  // namespace

UINT32 E820TypeOf(RegionKind Kind) {
  switch (Kind) {
    case RegionKind::AcpiTables:
      return kE820Acpi;
    case RegionKind::AcpiNvs:
      return kE820Nvs;
    default:
      return kE820Reserved;
  }
}

EFI_MEMORY_TYPE EfiTypeOf(RegionKind Kind) {
  switch (Kind) {
    case RegionKind::RuntimeCode:
      return EfiRuntimeServicesCode;
    case RegionKind::RuntimeData:
      return EfiRuntimeServicesData;
    case RegionKind::AcpiTables:
      return EfiACPIReclaimMemory;
    case RegionKind::AcpiNvs:
      return EfiACPIMemoryNVS;
    case RegionKind::BootServices:
      return EfiBootServicesData;
    case RegionKind::Reserved:
      break;
  }
  return EfiReservedMemoryType;
}

UINTN BuildE820Map(UINT64 RamBytes, bool Q35, E820Range *Ranges) {
  UINTN Count = 0;
  WalkRanges(RamBytes, [&](UINT64 Base, UINT64 End, const FixedRegion *Region) {
    const UINT32 Type = Region == nullptr ? kE820Ram : E820TypeOf(Region->Kind);
    // The firmware span starts a range of its own, as the legacy map always showed it.
    if (Count > 0 && Ranges[Count - 1].Type == Type && Base != kFirmwareSpanBase &&
        Ranges[Count - 1].Base + Ranges[Count - 1].Length == Base) {
      Ranges[Count - 1].Length += End - Base;
    } else if (Count < kMaxE820Ranges) {
      Ranges[Count++] = {Base, End - Base, Type};
    }
  });
  // q35's ECAM window, above the memory (the emulator keeps q35's memory below 0xB0000000).
  if (Q35 && Count < kMaxE820Ranges) {
    Ranges[Count++] = {kQ35EcamBase, kQ35EcamSize, kE820Reserved};
  }
  return Count;
}

// ---------------------------------------------------------------------------------------------

void EfiMemoryMap::Initialize(UINT64 RamBytes, bool Q35) {
  Used = 0;
  ++Key;
  WalkRanges(RamBytes, [&](UINT64 Base, UINT64 End, const FixedRegion *Region) {
    Append(Base, End, Region == nullptr ? EfiConventionalMemory : EfiTypeOf(Region->Kind));
  });
  Merge();
  if (Q35 && RamBytes <= kQ35EcamBase) {
    Append(kQ35EcamBase, kQ35EcamBase + kQ35EcamSize, EfiMemoryMappedIO);
    Entries[Used - 1].Descriptor.Attribute = EFI_MEMORY_UC;
  }
  // The variables flash: the runtime variable services program it, so the operating system
  // must map it for them.
  Append(kVariableFlashBase, kVariableFlashBase + kVariableFlashSize, EfiMemoryMappedIO);
  Entries[Used - 1].Descriptor.Attribute = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;
}

void EfiMemoryMap::Append(UINT64 Base, UINT64 End, EFI_MEMORY_TYPE Type) {
  if (Used == kMaxEfiDescriptors || End <= Base) {
    return;
  }
  Entries[Used++] = {{Type, Base, 0, (End - Base) / EFI_PAGE_SIZE, AttributesOf(Type)}, false};
}

void EfiMemoryMap::Insert(UINTN Index, const Entry &Value) {
  for (UINTN At = Used; At > Index; --At) {
    Entries[At] = Entries[At - 1];
  }
  Entries[Index] = Value;
  ++Used;
}

void EfiMemoryMap::Remove(UINTN Index) {
  for (UINTN At = Index; At + 1 < Used; ++At) {
    Entries[At] = Entries[At + 1];
  }
  --Used;
}

void EfiMemoryMap::Merge() {
  for (UINTN Index = 0; Index + 1 < Used;) {
    EFI_MEMORY_DESCRIPTOR &First = Entries[Index].Descriptor;
    const EFI_MEMORY_DESCRIPTOR &Next = Entries[Index + 1].Descriptor;
    if (First.Type == Next.Type && First.Attribute == Next.Attribute &&
        Entries[Index].Allocated == Entries[Index + 1].Allocated &&
        First.PhysicalStart + First.NumberOfPages * EFI_PAGE_SIZE == Next.PhysicalStart) {
      First.NumberOfPages += Next.NumberOfPages;
      Remove(Index + 1);
    } else {
      ++Index;
    }
  }
}

bool EfiMemoryMap::Retype(UINTN Index, UINT64 Base, UINT64 Pages, EFI_MEMORY_TYPE Type,
                          bool Allocated) {
  const Entry Old = Entries[Index];
  const UINT64 OldEnd = Old.Descriptor.PhysicalStart + Old.Descriptor.NumberOfPages * EFI_PAGE_SIZE;
  const UINT64 End = Base + Pages * EFI_PAGE_SIZE;
  const UINTN Pieces = 1 + (Base > Old.Descriptor.PhysicalStart) + (End < OldEnd);
  if (Used + Pieces - 1 > kMaxEfiDescriptors) {
    return false;
  }
  Remove(Index);
  UINTN At = Index;
  if (Base > Old.Descriptor.PhysicalStart) {
    Entry Below = Old;
    Below.Descriptor.NumberOfPages = (Base - Old.Descriptor.PhysicalStart) / EFI_PAGE_SIZE;
    Insert(At++, Below);
  }
  Insert(At++, {{Type, Base, 0, Pages, AttributesOf(Type)}, Allocated});
  if (End < OldEnd) {
    Entry Above = Old;
    Above.Descriptor.PhysicalStart = End;
    Above.Descriptor.NumberOfPages = (OldEnd - End) / EFI_PAGE_SIZE;
    Insert(At, Above);
  }
  Merge();
  ++Key;
  return true;
}

EFI_STATUS EfiMemoryMap::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                       UINTN Pages, UINT64 *Memory) {
  if (Memory == nullptr || Pages == 0 || MemoryType == EfiConventionalMemory ||
      MemoryType == EfiPersistentMemory || MemoryType == EfiUnusableMemory ||
      (MemoryType >= EfiMaxMemoryType && MemoryType < 0x70000000u) ||
      Pages > (kHighestAllocation + 1) / EFI_PAGE_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Bytes = (UINT64)Pages * EFI_PAGE_SIZE;
  if (Type == AllocateAddress) {
    const UINT64 Base = *Memory;
    if (Base % EFI_PAGE_SIZE != 0 || Base + Bytes < Base) {
      return EFI_NOT_FOUND;
    }
    for (UINTN Index = 0; Index < Used; ++Index) {
      const EFI_MEMORY_DESCRIPTOR &Range = Entries[Index].Descriptor;
      const UINT64 End = Range.PhysicalStart + Range.NumberOfPages * EFI_PAGE_SIZE;
      if (Range.Type == EfiConventionalMemory && Base >= Range.PhysicalStart &&
          Base + Bytes <= End) {
        return Retype(Index, Base, Pages, MemoryType, true) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
      }
    }
    return EFI_NOT_FOUND;
  }
  if (Type != AllocateAnyPages && Type != AllocateMaxAddress) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Limit = kHighestAllocation;
  if (Type == AllocateMaxAddress && *Memory < Limit) {
    Limit = *Memory;
  }
  // Top-down: the highest free run that ends at or below Limit.
  for (UINTN Index = Used; Index > 0; --Index) {
    const EFI_MEMORY_DESCRIPTOR &Range = Entries[Index - 1].Descriptor;
    if (Range.Type != EfiConventionalMemory) {
      continue;
    }
    UINT64 Top = Range.PhysicalStart + Range.NumberOfPages * EFI_PAGE_SIZE;
    if (Top - 1 > Limit) {
      Top = (Limit + 1) & ~(UINT64)(EFI_PAGE_SIZE - 1);
    }
    const UINT64 Floor =
        Range.PhysicalStart > kLowestAllocation ? Range.PhysicalStart : kLowestAllocation;
    if (Top < Floor + Bytes) {
      continue;
    }
    const UINT64 Base = Top - Bytes;
    if (!Retype(Index - 1, Base, Pages, MemoryType, true)) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Memory = Base;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EfiMemoryMap::FreePages(UINT64 Memory, UINTN Pages) {
  if (Memory % EFI_PAGE_SIZE != 0 || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 End = Memory + (UINT64)Pages * EFI_PAGE_SIZE;
  for (UINTN Index = 0; Index < Used; ++Index) {
    const EFI_MEMORY_DESCRIPTOR &Range = Entries[Index].Descriptor;
    const UINT64 RangeEnd = Range.PhysicalStart + Range.NumberOfPages * EFI_PAGE_SIZE;
    if (Memory >= Range.PhysicalStart && End <= RangeEnd) {
      if (!Entries[Index].Allocated) {
        return EFI_NOT_FOUND;
      }
      return Retype(Index, Memory, Pages, EfiConventionalMemory, false) ? EFI_SUCCESS
                                                                        : EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EfiMemoryMap::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                      UINTN *MapKey, UINTN *DescriptorSize,
                                      UINT32 *DescriptorVersion) const {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Needed = Used * kEfiDescriptorSize;
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kEfiDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr || MapKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<UINT8 *>(MemoryMap);
  for (UINTN Index = 0; Index < Used; ++Index) {
    auto *Slot = reinterpret_cast<UINT64 *>(Out + Index * kEfiDescriptorSize);
    for (UINTN Word = 0; Word < kEfiDescriptorSize / sizeof(UINT64); ++Word) {
      Slot[Word] = 0;
    }
    *reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Slot) = Entries[Index].Descriptor;
  }
  *MemoryMapSize = Needed;
  *MapKey = Key;
  return EFI_SUCCESS;
}

EFI_MEMORY_TYPE EfiMemoryMap::TypeAt(UINT64 Address) const {
  for (UINTN Index = 0; Index < Used; ++Index) {
    const EFI_MEMORY_DESCRIPTOR &Range = Entries[Index].Descriptor;
    if (Address >= Range.PhysicalStart &&
        Address < Range.PhysicalStart + Range.NumberOfPages * EFI_PAGE_SIZE) {
      return static_cast<EFI_MEMORY_TYPE>(Range.Type);
    }
  }
  return EfiMaxMemoryType;
}

UINT64 EfiMemoryMap::LowestFreeSlot(UINT64 Bytes, UINT64 Alignment, UINT64 Minimum,
                                    UINT64 Limit) const {
  for (UINTN Index = 0; Index < Used; ++Index) {
    const EFI_MEMORY_DESCRIPTOR &Range = Entries[Index].Descriptor;
    if (Range.Type != EfiConventionalMemory) {
      continue;
    }
    UINT64 Base = Range.PhysicalStart > Minimum ? Range.PhysicalStart : Minimum;
    Base = (Base + Alignment - 1) & ~(Alignment - 1);
    const UINT64 End = Range.PhysicalStart + Range.NumberOfPages * EFI_PAGE_SIZE;
    if (Base + Bytes <= End && Base + Bytes - 1 <= Limit) {
      return Base;
    }
  }
  return 0;
}

}  // namespace keru::platform
