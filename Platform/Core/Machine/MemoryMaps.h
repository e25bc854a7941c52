// The two memory maps an operating system receives, both from the table of fixed regions
// (MemoryRegions.h): the legacy boot's e820 map, and the EFI boot's memory map, which the
// boot services' page allocator keeps up to date (AllocatePages, FreePages, GetMemoryMap).
//
// Inside the firmware span (1 MiB to kFirmwareSpanEnd) whatever the table does not name stays
// reserved in both maps, as the legacy map always had it; below 1 MiB and above the span the
// gaps are RAM. Plain code without machine dependencies: tested on the host.
#pragma once

#include "Machine/MemoryRegions.h"

#include <Uefi/SystemTable.h>

namespace keru::platform {

// ---- e820 (ACPI "address range descriptor" types) -------------------------------------------
inline constexpr UINT32 kE820Ram = 1;
inline constexpr UINT32 kE820Reserved = 2;
inline constexpr UINT32 kE820Acpi = 3;
inline constexpr UINT32 kE820Nvs = 4;
struct E820Range {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};
inline constexpr UINTN kMaxE820Ranges = 32;

UINT32 E820TypeOf(RegionKind Kind);
EFI_MEMORY_TYPE EfiTypeOf(RegionKind Kind);

// The map of a machine with RamBytes of memory below 4 GiB, adjacent ranges of one type
// merged; on q35 its ECAM window (above the memory) is reserved too. Returns the number of
// ranges, in ascending order.
UINTN BuildE820Map(UINT64 RamBytes, bool Q35, E820Range *Ranges);

// ---- the EFI memory map -----------------------------------------------------------------------
// Descriptors handed out with a stride larger than the structure, as firmware may, so that
// readers must step by the size they are told.
inline constexpr UINTN kEfiDescriptorSize = 48;
inline constexpr UINTN kMaxEfiDescriptors = 96;
// Page allocations never come from below this address unless asked for by address.
inline constexpr UINT64 kLowestAllocation = 0x00100000;
// The highest address the page allocator hands out: the core identity-maps the first 4 GiB.
inline constexpr UINT64 kHighestAllocation = 0xFFFFFFFFULL;

class EfiMemoryMap {
 public:
  // RamBytes of memory from address 0 (below 4 GiB); on q35 the ECAM window as MMIO; the
  // variables flash as runtime MMIO.
  void Initialize(UINT64 RamBytes, bool Q35);

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           UINT64 *Memory);
  // Only pages that AllocatePages handed out, as a whole range of one allocation type.
  EFI_STATUS FreePages(UINT64 Memory, UINTN Pages);
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                          UINTN *DescriptorSize, UINT32 *DescriptorVersion) const;

  // Changes with every change of the map (ExitBootServices compares it).
  UINTN MapKey() const { return Key; }
  UINTN Count() const { return Used; }
  const EFI_MEMORY_DESCRIPTOR &At(UINTN Index) const { return Entries[Index].Descriptor; }
  // The memory type at Address; EfiMaxMemoryType when the map does not cover it.
  EFI_MEMORY_TYPE TypeAt(UINT64 Address) const;
  // The lowest Alignment-aligned run of Bytes of conventional memory at or above Minimum
  // that ends at or below Limit (the slot the EFI stub places the kernel in); 0 when none.
  UINT64 LowestFreeSlot(UINT64 Bytes, UINT64 Alignment, UINT64 Minimum, UINT64 Limit) const;

 private:
  struct Entry {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    bool Allocated;  // from AllocatePages (a fixed region is never freed)
  };
  void Append(UINT64 Base, UINT64 End, EFI_MEMORY_TYPE Type);
  // Retypes [Base, Base + Pages) inside entry Index; false when the table is full.
  bool Retype(UINTN Index, UINT64 Base, UINT64 Pages, EFI_MEMORY_TYPE Type, bool Allocated);
  void Merge();
  void Insert(UINTN Index, const Entry &Value);
  void Remove(UINTN Index);

  Entry Entries[kMaxEfiDescriptors] = {};
  UINTN Used = 0;
  UINTN Key = 1;
};

}  // namespace keru::platform
