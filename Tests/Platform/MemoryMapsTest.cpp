// The fixed regions and the two memory maps built from them: what a wake from S3 runs on is
// kept from the operating system in both maps, the legacy e820 map is the one the legacy
// boot always handed over, and the EFI map's page allocator keeps the map true as the EFI
// stub allocates and frees.
#include <Platform/Core/Machine/MemoryMaps.h>

#include <Platform/Core/Acpi/AcpiTables.h>
#include <Platform/Core/Images/ImagePlacements.h>
#include <Platform/Core/Machine/Machine.h>
#include <Platform/Core/Scenarios/Scenario.h>

#include <gtest/gtest.h>

#include <vector>

namespace keru::platform {
namespace {

constexpr UINT64 kRam = 512ull << 20;
constexpr UINT64 kMiB = 1ull << 20;

TEST(FixedRegionsTest, AscendPageAlignedWithoutOverlap) {
  UINT64 End = 0;
  for (const FixedRegion &Region : kFixedRegions) {
    EXPECT_GE(Region.Base, End) << Region.Name;
    EXPECT_EQ(Region.Base % EFI_PAGE_SIZE, 0u) << Region.Name;
    EXPECT_EQ(Region.Size % EFI_PAGE_SIZE, 0u) << Region.Name;
    EXPECT_GT(Region.Size, 0u) << Region.Name;
    End = Region.Base + Region.Size;
  }
  EXPECT_LE(End, kFirmwareSpanEnd);
}

// Every page of a region a wake needs must be kept by the OS in both maps: reserved, ACPI
// NVS or (EFI) runtime. A wrong type shows only at a wake, when the OS has used the page.
TEST(FixedRegionsTest, EveryRegionAWakeNeedsIsKeptInBothMaps) {
  E820Range Ranges[kMaxE820Ranges];
  const UINTN Count = BuildE820Map(kRam, false, Ranges);
  EfiMemoryMap Map;
  Map.Initialize(kRam, false);
  for (const FixedRegion &Region : kFixedRegions) {
    if (!Region.WakeNeeds) {
      continue;
    }
    for (UINT64 Page = Region.Base; Page < Region.Base + Region.Size; Page += EFI_PAGE_SIZE) {
      UINT32 E820Type = 0;
      for (UINTN Index = 0; Index < Count; ++Index) {
        if (Page >= Ranges[Index].Base && Page < Ranges[Index].Base + Ranges[Index].Length) {
          E820Type = Ranges[Index].Type;
        }
      }
      EXPECT_TRUE(E820Type == kE820Reserved || E820Type == kE820Nvs)
          << Region.Name << " at 0x" << std::hex << Page << ": e820 type " << E820Type;
      const EFI_MEMORY_TYPE Type = Map.TypeAt(Page);
      EXPECT_TRUE(Type == EfiReservedMemoryType || Type == EfiRuntimeServicesCode ||
                  Type == EfiRuntimeServicesData || Type == EfiACPIMemoryNVS)
          << Region.Name << " at 0x" << std::hex << Page << ": EFI type " << Type;
      if (Page != Region.Base) {
        continue;
      }
      // And no allocation of the stub can take it.
      UINT64 Address = Page;
      EXPECT_EQ(Map.AllocatePages(AllocateAddress, EfiLoaderData, 1, &Address), EFI_NOT_FOUND)
          << Region.Name;
    }
  }
}

// The addresses the code uses where it defines them lie in the table's regions of that use,
// so that a move in one place without the other shows here.
const FixedRegion *RegionAt(UINT64 Address) {
  for (const FixedRegion &Region : kFixedRegions) {
    if (Address >= Region.Base && Address - Region.Base < Region.Size) {
      return &Region;
    }
  }
  return nullptr;
}

TEST(FixedRegionsTest, HoldTheAddressesTheCodeUses) {
  struct Use {
    const char *What;
    UINT64 First, Last;
    RegionKind Kind;
  } const Uses[] = {
      {"ACPI tables", kAcpiTablesBase, kAcpiTablesBase + kAcpiTablesSize - 1,
       RegionKind::AcpiTables},
      {"FACS", kAcpiNvsBase, kAcpiNvsBase + kAcpiNvsSize - 1, RegionKind::AcpiNvs},
      {"runtime area", kRuntimeAreaBase, kRuntimeAreaBase + kRuntimeAreaSize - 1,
       RegionKind::RuntimeData},
      {"DXE pool", kDxePoolBase, kDxePoolBase + kDxePoolSize - 1, RegionKind::BootServices},
      {"lock box store", kLockBoxStore, kLockBoxStore + 0xFFF, RegionKind::Reserved},
      {"boot manifest", kManifestAddress, kManifestAddress + sizeof(BootManifest) - 1,
       RegionKind::Reserved},
      {"staged image files", kStagingBase, kStagingBase + kImageCount * kStagingSlotSize - 1,
       RegionKind::Reserved},
  };
  for (const Use &Entry : Uses) {
    const FixedRegion *First = RegionAt(Entry.First);
    ASSERT_NE(First, nullptr) << Entry.What;
    EXPECT_EQ(First, RegionAt(Entry.Last)) << Entry.What << " spans two regions";
    EXPECT_EQ(First->Kind, Entry.Kind) << Entry.What;
  }
  for (const ImagePlacement &Place : kImagePlacementValues) {
    const FixedRegion *Slot = RegionAt(Place.LoadAddress);
    ASSERT_NE(Slot, nullptr) << Place.Name;
    EXPECT_EQ(Slot, RegionAt(Place.SlotEnd - 1)) << Place.Name;
    EXPECT_TRUE(Slot->WakeNeeds) << Place.Name;
  }
}

TEST(MemoryMapsTest, TheLegacyE820MapIsTheOneTheLegacyBootAlwaysHandedOver) {
  const E820Range Expected[] = {
      {0x0, 0x8000, kE820Ram},
      {0x8000, 0x2000, kE820Reserved},
      {0xA000, 0x26000, kE820Ram},
      {0x30000, 0x20000, kE820Reserved},
      {0x50000, 0x4F000, kE820Ram},
      {0x9F000, 0x61000, kE820Reserved},
      {0x100000, 0x780000, kE820Reserved},
      {0x880000, 0x10000, kE820Acpi},
      {0x890000, 0x1000, kE820Nvs},
      {0x891000, 0x4000000 - 0x891000, kE820Reserved},
      {0x4000000, kRam - 0x4000000, kE820Ram},
  };
  E820Range Ranges[kMaxE820Ranges];
  const UINTN Count = BuildE820Map(kRam, false, Ranges);
  ASSERT_EQ(Count, sizeof(Expected) / sizeof(Expected[0]));
  for (UINTN Index = 0; Index < Count; ++Index) {
    EXPECT_EQ(Ranges[Index].Base, Expected[Index].Base) << Index;
    EXPECT_EQ(Ranges[Index].Length, Expected[Index].Length) << Index;
    EXPECT_EQ(Ranges[Index].Type, Expected[Index].Type) << Index;
  }
}

// q35's ECAM window: Linux uses MMCONFIG only where the map reserves it.
TEST(MemoryMapsTest, Q35ReservesItsEcamWindowInBothMaps) {
  E820Range Ranges[kMaxE820Ranges];
  const UINTN Count = BuildE820Map(kRam, true, Ranges);
  EXPECT_EQ(Ranges[Count - 1].Base, 0xB0000000u);
  EXPECT_EQ(Ranges[Count - 1].Length, 0x10000000u);
  EXPECT_EQ(Ranges[Count - 1].Type, kE820Reserved);
  EfiMemoryMap Map;
  Map.Initialize(kRam, true);
  EXPECT_EQ(Map.TypeAt(0xB0000000), EfiMemoryMappedIO);
  EXPECT_EQ(Map.TypeAt(0xBFFFFFFF), EfiMemoryMappedIO);
  Map.Initialize(kRam, false);
  EXPECT_EQ(Map.TypeAt(0xB0000000), EfiMaxMemoryType);
}

std::vector<EFI_MEMORY_DESCRIPTOR> Read(const EfiMemoryMap &Map, UINTN *Key = nullptr) {
  UINTN Size = 0, DescriptorSize = 0, MapKey = 0;
  UINT32 Version = 0;
  EXPECT_EQ(Map.GetMemoryMap(&Size, nullptr, &MapKey, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Version, 1u);
  EXPECT_GE(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  std::vector<UINT8> Buffer(Size + DescriptorSize);
  Size = Buffer.size();
  EXPECT_EQ(Map.GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()),
                             &MapKey, &DescriptorSize, &Version),
            EFI_SUCCESS);
  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors;
  for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
    Descriptors.push_back(*reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data() + Offset));
  }
  if (Key != nullptr) {
    *Key = MapKey;
  }
  return Descriptors;
}

TEST(EfiMemoryMapTest, DescriptorsCoverAllRamInOrderRuntimeOnesMappedWriteBack) {
  EfiMemoryMap Map;
  Map.Initialize(kRam, false);
  UINT64 End = 0;
  for (const EFI_MEMORY_DESCRIPTOR &Range : Read(Map)) {
    if (Range.Type == EfiMemoryMappedIO) {
      // Only the variables flash, which the runtime services program.
      EXPECT_EQ(Range.PhysicalStart, 0xFFFD0000u);
      EXPECT_EQ(Range.Attribute, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
      continue;
    }
    EXPECT_EQ(Range.PhysicalStart, End);
    End = Range.PhysicalStart + Range.NumberOfPages * EFI_PAGE_SIZE;
    EXPECT_NE(Range.Attribute & EFI_MEMORY_WB, 0u);
    const bool Runtime =
        Range.Type == EfiRuntimeServicesCode || Range.Type == EfiRuntimeServicesData;
    EXPECT_EQ((Range.Attribute & EFI_MEMORY_RUNTIME) != 0, Runtime);
  }
  EXPECT_EQ(End, kRam);
  EXPECT_EQ(Map.TypeAt(kRuntimeAreaBase), EfiRuntimeServicesData);
  EXPECT_EQ(Map.TypeAt(kCoreBase), EfiRuntimeServicesCode);
  EXPECT_EQ(Map.TypeAt(kDxePoolBase), EfiBootServicesData);
}

// The stub's pattern: pages below a limit (boot_params, the initrd), the kernel's slot by
// address, a pool in pages, a free; each change moves the map key.
TEST(EfiMemoryMapTest, AllocationsRetypeFreeMemoryAndMoveTheKey) {
  EfiMemoryMap Map;
  Map.Initialize(kRam, false);
  const UINT64 Slot = Map.LowestFreeSlot(64 * kMiB, 2 * kMiB, 16 * kMiB, 512 * kMiB - 1);
  EXPECT_EQ(Slot, kFirmwareSpanEnd);

  UINTN Key = 0, Next = 0;
  Read(Map, &Key);
  UINT64 Low = 0x7FFFFFF;
  ASSERT_EQ(Map.AllocatePages(AllocateMaxAddress, EfiLoaderData, 4, &Low), EFI_SUCCESS);
  EXPECT_EQ(Low, 0x8000000u - 4 * EFI_PAGE_SIZE);
  EXPECT_EQ(Map.TypeAt(Low), EfiLoaderData);
  UINT64 Any = 0;
  ASSERT_EQ(Map.AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, 1, &Any), EFI_SUCCESS);
  EXPECT_EQ(Any, kRam - EFI_PAGE_SIZE);
  Read(Map, &Next);
  EXPECT_NE(Next, Key);

  UINT64 Kernel = Slot;
  EXPECT_EQ(Map.AllocatePages(AllocateAddress, EfiLoaderCode, 64 * kMiB / EFI_PAGE_SIZE, &Kernel),
            EFI_NOT_FOUND)
      << "the slot now ends in the pages taken below 128 MiB";
  ASSERT_EQ(Map.FreePages(Low, 4), EFI_SUCCESS);
  ASSERT_EQ(Map.AllocatePages(AllocateAddress, EfiLoaderCode, 64 * kMiB / EFI_PAGE_SIZE, &Kernel),
            EFI_SUCCESS);
  EXPECT_EQ(Map.TypeAt(Slot + 64 * kMiB - 1), EfiLoaderCode);
  EXPECT_EQ(Map.TypeAt(Slot + 64 * kMiB), EfiConventionalMemory);

  // Only what was allocated goes back.
  EXPECT_EQ(Map.FreePages(kDxePoolBase, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Map.FreePages(kRuntimeAreaBase, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Map.FreePages(0x10000000, 1), EFI_NOT_FOUND) << "free memory";
  EXPECT_EQ(Map.FreePages(Any + 1, 1), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Map.FreePages(Any, 1), EFI_SUCCESS);
  EXPECT_EQ(Map.TypeAt(Any), EfiConventionalMemory);
  // Freed neighbours merge back into one run.
  ASSERT_EQ(Map.FreePages(Slot, 64 * kMiB / EFI_PAGE_SIZE), EFI_SUCCESS);
  EfiMemoryMap Fresh;
  Fresh.Initialize(kRam, false);
  EXPECT_EQ(Map.Count(), Fresh.Count());
}

TEST(EfiMemoryMapTest, RefusesWhatNoFirmwareHandsOut) {
  EfiMemoryMap Map;
  Map.Initialize(kRam, false);
  UINT64 Address = 0;
  EXPECT_EQ(Map.AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &Address),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Map.AllocatePages(AllocateAnyPages, EfiLoaderData, 0, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Map.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Map.AllocatePages(AllocateAnyPages, EfiLoaderData, kRam / EFI_PAGE_SIZE, &Address),
            EFI_OUT_OF_RESOURCES);
  Address = 0x4000001;
  EXPECT_EQ(Map.AllocatePages(AllocateAddress, EfiLoaderData, 1, &Address), EFI_NOT_FOUND);
  // Below 1 MiB only by address.
  Address = 0xFFFFF;
  EXPECT_EQ(Map.AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &Address),
            EFI_OUT_OF_RESOURCES);
}

// 96 MiB of RAM leave no 64 MiB above the firmware span: the core must see that before the
// stub, which would go on with an unset address.
TEST(EfiMemoryMapTest, NoKernelSlotWithoutRoomAboveTheFirmware) {
  EfiMemoryMap Map;
  Map.Initialize(96 * kMiB, false);
  EXPECT_EQ(Map.LowestFreeSlot(64 * kMiB, 2 * kMiB, 16 * kMiB, 512 * kMiB - 1), 0u);
  EXPECT_EQ(Map.LowestFreeSlot(16 * kMiB, 2 * kMiB, 16 * kMiB, 512 * kMiB - 1), kFirmwareSpanEnd);
}

}  // namespace
}  // namespace keru::platform
