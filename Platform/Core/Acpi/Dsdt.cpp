// The DSDT's AML:
//   Name (\_S3, Package () {1, 1, 0, 0})
//   Name (\_S5, Package () {0, 0, 0, 0})
//   Device (\_SB.PCI0) { Name (_HID, EisaId ("PNP0A03")) Name (_UID, 0)
//     Name (_CRS, ResourceTemplate () {
//       WordBusNumber (..., 0, 0xFF), IO (Decode16, 0xCF8, 0xCF8, 1, 8),
//       WordIO (..., 0, 0xCF7), WordIO (..., 0xD00, 0xFFFF),
//       DWordMemory (..., 0xA0000, 0xBFFFF), DWordMemory (..., START, 0xFEBFFFFF) }) }
//   Device (\_SB.RTC) { Name (_HID, EisaId ("PNP0B00"))
//     Name (_CRS, ResourceTemplate () { IO (Decode16, 0x70, 0x70, 1, 2) IRQNoFlags () {8} }) }
// and on q35 the motherboard resource that reserves the ECAM window:
//   Device (\_SB.PCI0.ECAM) { Name (_HID, EisaId ("PNP0C02")) Name (_UID, 1)
//     Name (_CRS, ResourceTemplate () { Memory32Fixed (ReadWrite, BASE, SIZE) }) }
// The sleep type values are the ones the emulator's power management acts on. The host
// bridge's windows: every bus, the I/O ports around the configuration pair, the legacy VGA
// window and the PCI hole up to the I/O APIC: from 2 GiB on pc (the machines here have less
// memory), from the end of the ECAM window on q35, as the window lies at the hole's start.
#include "Acpi/Dsdt.h"

#include "Acpi/AcpiTables.h"
#include "Acpi/Aml.h"
#include "Acpi/Chipset.h"

namespace keru::platform {
namespace {

constexpr UINT32 kPciHoleEnd = 0xFEBFFFFF;  // below the I/O APIC
constexpr UINT32 kPcPciHoleStart = 0x80000000;
constexpr UINT8 kRtcInterrupt = 8;

void SleepStates(AmlWriter &Aml) {
  const UINT64 S3[4] = {kSleepTypeS3, kSleepTypeS3, 0, 0};
  const UINT64 S5[4] = {kSleepTypeS5, kSleepTypeS5, 0, 0};
  Aml.NamePackage("\\_S3", S3, 4);
  Aml.NamePackage("\\_S5", S5, 4);
}

void HostBridge(AmlWriter &Aml, bool Q35) {
  const UINTN Device = Aml.BeginDevice("\\_SB.PCI0");
  Aml.NameEisaId("_HID", "PNP0A03");
  Aml.NameInteger("_UID", 0);
  ResourceTemplate Resources;
  Resources.WordBusNumber(0, 0xFF);
  Resources.Io(0xCF8, 8);
  Resources.WordIo(0, 0xCF7);
  Resources.WordIo(0xD00, 0xFFFF);
  Resources.DWordMemory(0xA0000, 0xBFFFF);
  Resources.DWordMemory(Q35 ? (UINT32)(kQ35EcamBase + kQ35EcamSize) : kPcPciHoleStart, kPciHoleEnd);
  Resources.End();
  Aml.NameResources("_CRS", Resources);
  Aml.EndDevice(Device);
}

// Linux uses the ECAM window only when a motherboard resource (PNP0C01 or PNP0C02) and the
// memory map both reserve it.
void EcamReservation(AmlWriter &Aml) {
  const UINTN Device = Aml.BeginDevice("\\_SB.PCI0.ECAM");
  Aml.NameEisaId("_HID", "PNP0C02");
  Aml.NameInteger("_UID", 1);
  ResourceTemplate Resources;
  Resources.Memory32Fixed((UINT32)kQ35EcamBase, (UINT32)kQ35EcamSize);
  Resources.End();
  Aml.NameResources("_CRS", Resources);
  Aml.EndDevice(Device);
}

void Clock(AmlWriter &Aml) {
  const UINTN Device = Aml.BeginDevice("\\_SB.RTC");
  Aml.NameEisaId("_HID", "PNP0B00");
  ResourceTemplate Resources;
  Resources.Io(0x70, 2);
  Resources.IrqNoFlags(kRtcInterrupt);
  Resources.End();
  Aml.NameResources("_CRS", Resources);
  Aml.EndDevice(Device);
}

}  // namespace

UINTN BuildDsdtBody(bool Q35, UINT8 *Buffer, UINTN Capacity) {
  AmlWriter Aml(Buffer, Capacity);
  SleepStates(Aml);
  HostBridge(Aml, Q35);
  if (Q35) {
    EcamReservation(Aml);
  }
  Clock(Aml);
  return Aml.Overflowed() ? 0 : Aml.Size();
}

}  // namespace keru::platform
