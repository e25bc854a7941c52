// The ACPI tables the core gives an operating system (ACPI 2.0 layouts, which Linux reads
// through its ACPICA): RSDP (revision 2), XSDT, FADT (revision 3), FACS, DSDT, MADT and on
// q35 MCFG. The DSDT is a few lines of AML (Dsdt.cpp): the sleep packages \_S3 and \_S5, the
// PCI host bridge (so that the operating system enumerates PCI), the CMOS clock with its
// alarm, and on q35 the motherboard resource that reserves the ECAM window.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

// The tables lie in memory the e820 map reports as ACPI data; the FACS, which the operating
// system writes (its waking vector), in ACPI NVS memory, which it keeps through a sleep.
inline constexpr UINTN kAcpiTablesBase = 0x00880000;
inline constexpr UINTN kAcpiTablesSize = 0x00010000;
inline constexpr UINTN kAcpiNvsBase = 0x00890000;
inline constexpr UINTN kAcpiNvsSize = 0x00001000;
inline constexpr UINTN kLinuxFacs = kAcpiNvsBase;

// Sleep type values of PM1_CNT.SLP_TYP that the emulator's PIIX4 and ICH9 power management
// act on: 1 suspends to RAM, 0 powers off.
inline constexpr UINT8 kSleepTypeS3 = 1;
inline constexpr UINT8 kSleepTypeS5 = 0;
inline constexpr UINT8 kSciInterrupt = 9;

struct AcpiPlatform {
  bool Q35;
  UINT32 Processors;  // local APIC IDs 0 .. Processors - 1
};

// Where the tables are written and where the operating system finds them: the same memory
// in the core, a buffer standing for it in the host's dump of the tables.
struct AcpiMemory {
  UINT8 *Tables;  // RSDP, XSDT, DSDT, FADT, MADT, MCFG
  UINT64 TablesAddress;
  UINTN TablesSize;
  UINT8 *Nvs;  // the FACS
  UINT64 NvsAddress;
  UINTN NvsSize;
};

// Builds every table from scratch (checksums included) in Memory and returns the RSDP's
// address, or 0 when the tables do not fit. q35 has an MCFG table for its ECAM window.
UINT64 BuildAcpiTablesIn(const AcpiPlatform &Platform, const AcpiMemory &Memory);
// The same in the core's table area (kAcpiTablesBase, kAcpiNvsBase).
UINT64 BuildAcpiTables(const AcpiPlatform &Platform);

// The power-management blocks the FADT names, from the base wakeboot programs.
struct AcpiPmBlocks {
  UINT16 Pm1aEvent;  // PM1_STS, PM1_EN: 4 bytes
  UINT16 Pm1aControl;
  UINT16 PmTimer;
  UINT16 Gpe0;
  UINT8 Gpe0Length;
};
AcpiPmBlocks AcpiPmBlocksFor(bool Q35);

}  // namespace keru::platform
