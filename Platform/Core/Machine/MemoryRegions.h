// The platform's fixed memory regions, one table: what lies where, who uses it, whether a
// wake from S3 needs it, and how the memory maps an operating system receives type it. The
// legacy boot's e820 map and the EFI boot's memory map are both built from this table
// (MemoryMaps.h), so a range the wake path runs on is kept from the operating system in
// both or in neither; Tests/Platform/MemoryMapsTest checks that it is kept in both.
//
// Plain constants, no machine dependencies: the host tests include it as it is.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

// How the maps type a region. The e820 column is the legacy boot's, unchanged since the
// legacy map reserved the whole firmware span.
enum class RegionKind : UINT8 {
  Reserved,      // e820 reserved, EFI reserved
  RuntimeCode,   // e820 reserved, EFI runtime services code (mapped by the OS for runtime calls)
  RuntimeData,   // e820 reserved, EFI runtime services data
  AcpiTables,    // e820 ACPI data, EFI ACPI reclaim
  AcpiNvs,       // e820 ACPI NVS, EFI ACPI NVS
  BootServices,  // e820 reserved, EFI boot services data (the OS takes it once it runs)
};

struct FixedRegion {
  const char *Name;
  UINT64 Base;
  UINT64 Size;
  const char *User;
  bool WakeNeeds;
  RegionKind Kind;
};

// Everything from 1 MiB to here belongs to the firmware; the operating system gets the RAM
// above it (the legacy kernel is placed at its start, the EFI stub's kernel too, as the
// lowest 2 MiB-aligned free slot at or above 16 MiB).
inline constexpr UINT64 kFirmwareSpanBase = 0x00100000;
inline constexpr UINT64 kFirmwareSpanEnd = 0x04000000;

inline constexpr UINT64 kWakeTransferPage = 0x00008000;
inline constexpr UINT64 kCoreBase = 0x00100000;
inline constexpr UINT64 kCoreLimit = 0x00500000;  // Core.ld checks that the core fits
inline constexpr UINT64 kRuntimeAreaBase = 0x00B00000;
inline constexpr UINT64 kRuntimeAreaSize = 0x00040000;
inline constexpr UINT64 kDxePoolBase = 0x03000000;
inline constexpr UINT64 kDxePoolSize = 0x01000000;

// In ascending order, none overlapping (the host test checks both).
inline constexpr FixedRegion kFixedRegions[] = {
    {"wake transfer, boot manifest, SMI counters", kWakeTransferPage, 0x2000,
     "Linux wake (real-mode end at 0x8000), harness (manifest at 0x9000), SMI handler", true,
     RegionKind::Reserved},
    {"SMBASE areas", 0x00030000, 0x20000, "SMI handler of processors 0 and 1", true,
     RegionKind::Reserved},
    {"legacy video, option ROM and BIOS areas", 0x0009F000, 0x61000, "the chipset", false,
     RegionKind::Reserved},
    {"test core", kCoreBase, kCoreLimit - kCoreBase,
     "the core: code, page tables, stacks; the EFI runtime services' code", true,
     RegionKind::RuntimeCode},
    {"HOB list and PEI pool", 0x00500000, 0x00200000, "PEI core and modules", true,
     RegionKind::Reserved},
    {"lock box store", 0x00806000, 0x0000A000, "S3 save side and wakeboot", true,
     RegionKind::Reserved},
    {"S3 scenarios' context and executor stack", 0x00810000, 0x00030000, "S3 scenarios", true,
     RegionKind::Reserved},
    {"Linux S3 context, executor stack, page tables", 0x00840000, 0x00020000,
     "Linux wake (the saving side)", true, RegionKind::Reserved},
    {"ACPI tables", 0x00880000, 0x00010000, "the operating system", false, RegionKind::AcpiTables},
    {"FACS", 0x00890000, 0x00001000, "the operating system, wakeboot (waking vector)", true,
     RegionKind::AcpiNvs},
    {"SMRAM (SMM resume record and stack)", 0x00A00000, 0x00100000, "SMM resume", true,
     RegionKind::Reserved},
    {"EFI runtime area", kRuntimeAreaBase, kRuntimeAreaSize,
     "EFI runtime services: system table, runtime table, variables", true, RegionKind::RuntimeData},
    {"staged image files", 0x01000000, 0x00400000, "harness (-device loader), PEI at each wake",
     true, RegionKind::Reserved},
    {"image load slots", 0x02000000, 0x00400000, "relayhub, traillog, wakeboot, cfgpanel", true,
     RegionKind::Reserved},
    {"DXE pool", kDxePoolBase, kDxePoolSize, "DXE core and cfgpanel (boot time only)", false,
     RegionKind::BootServices},
};
inline constexpr UINTN kFixedRegionCount = sizeof(kFixedRegions) / sizeof(kFixedRegions[0]);

}  // namespace keru::platform
