#include "Acpi/Chipset.h"

#include <Keru/Processor.h>

namespace keru::platform {
namespace {

// PIIX4 (host bridge 82441FX 0x1237): PMBA at 0x40 of 00:01.3, PMREGMISC bit 0 at 0x80.
// ICH9 (host bridge Q35 0x29C0): PMBASE at 0x40 of 00:1f.0, ACPI_CNTL bit 7 at 0x44.
constexpr PmFunction kPiix4 = {"i440FX/PIIX4", 0x1237, 1, 3, 0x40, 0x0000FFC0, 0xB000, 0x80, 0x01};
constexpr PmFunction kIch9 = {"Q35/ICH9", 0x29C0, 31, 0, 0x40, 0x0000FF80, 0x0600, 0x44, 0x80};

UINT32 Address(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  return 0x80000000u | (UINT32)Bus << 16 | (UINT32)Device << 11 | (UINT32)Function << 8 |
         (Register & 0xFCu);
}

}  // namespace

UINT32 PciRead32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  PortWrite32(kPciAddressPort, Address(Bus, Device, Function, Register));
  return PortRead32(kPciDataPort);
}

UINT16 PciRead16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  PortWrite32(kPciAddressPort, Address(Bus, Device, Function, Register));
  return PortRead16((UINT16)(kPciDataPort + (Register & 2)));
}

UINT8 PciRead8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  PortWrite32(kPciAddressPort, Address(Bus, Device, Function, Register));
  return PortRead8((UINT16)(kPciDataPort + (Register & 3)));
}

void PciWrite32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register, UINT32 Value) {
  PortWrite32(kPciAddressPort, Address(Bus, Device, Function, Register));
  PortWrite32(kPciDataPort, Value);
}

void PciWrite16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register, UINT16 Value) {
  PortWrite32(kPciAddressPort, Address(Bus, Device, Function, Register));
  PortWrite16((UINT16)(kPciDataPort + (Register & 2)), Value);
}

UINT64 ReadQ35PciExBar() {
  return (UINT64)PciRead32(0, 0, 0, kQ35PciExBar + 4) << 32 | PciRead32(0, 0, 0, kQ35PciExBar);
}

void WriteQ35PciExBar(UINT64 Value) {
  // The high half first: the window moves only when the low half, with the enable bit, is
  // written.
  PciWrite32(0, 0, 0, kQ35PciExBar + 4, (UINT32)(Value >> 32));
  PciWrite32(0, 0, 0, kQ35PciExBar, (UINT32)Value);
}

const PmFunction &PmFunctionFor(bool Q35) {
  return Q35 ? kIch9 : kPiix4;
}

}  // namespace keru::platform
