// The ACPI tables the core gives an operating system (ACPI 2.0 layouts, which Linux reads
// through its ACPICA): RSDP (revision 2), XSDT, FADT (revision 3), FACS, DSDT and MADT. The
// DSDT is a few lines of AML written out here: the sleep packages \_S3 and \_S5, the PCI host
// bridge (so that the operating system enumerates PCI) and the CMOS clock with its alarm.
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

// Builds every table from scratch (checksums included) and returns the RSDP's address.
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
