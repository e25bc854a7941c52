// The emulated chipsets as the core sees them: PCI configuration through 0xCF8/0xCFC (read by
// the checks, written where the core plays the firmware that assigns a device its resources)
// and the power-management function that wakeboot programs.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

inline constexpr UINT16 kPciAddressPort = 0xCF8;
inline constexpr UINT16 kPciDataPort = 0xCFC;

UINT32 PciRead32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register);
UINT16 PciRead16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register);
UINT8 PciRead8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register);
void PciWrite32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register, UINT32 Value);
void PciWrite16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register, UINT16 Value);

// The chipset's power-management function and what wakeboot programs into it.
struct PmFunction {
  const char *Chipset;
  UINT16 HostBridgeId;
  UINT8 Device;
  UINT8 Function;
  UINT8 BaseRegister;
  UINT32 BaseMask;  // bits of the I/O base field
  UINT32 Base;
  UINT8 EnableRegister;
  UINT8 EnableBit;
};
const PmFunction &PmFunctionFor(bool Q35);
// Q35's PCI Express enhanced configuration window (ECAM), which firmware turns on: PCIEXBAR
// at 0x60 of the host bridge 00:00.0 (64 bits: the base, the length in bits 2:1, 00 for
// 256 MiB, the enable bit 0), off at reset. 256 MiB at 0xB0000000: every bus, 0 to 255, at
// the start of the PCI hole. The window is reserved in the memory map and in the DSDT and
// described by the MCFG table; the boot script writes PCIEXBAR again at every wake.
inline constexpr UINT64 kQ35EcamBase = 0xB0000000;
inline constexpr UINT64 kQ35EcamSize = 0x10000000;
inline constexpr UINT8 kQ35EcamLastBus = 0xFF;
inline constexpr UINT8 kQ35PciExBar = 0x60;
inline constexpr UINT64 kQ35PciExBarEnable = 1;
// PCIEXBAR as the platform programs it: the window at its base, 256 MiB, decoding on.
inline constexpr UINT64 kQ35PciExBarValue = kQ35EcamBase | kQ35PciExBarEnable;
UINT64 ReadQ35PciExBar();
void WriteQ35PciExBar(UINT64 Value);

// The ACPI PM timer: offset 8 of the power-management I/O block, 24 bits at 3.579545 MHz.
inline constexpr UINT16 kPmTimerOffset = 8;
inline constexpr UINT32 kPmTimerMask = 0x00FFFFFF;

}  // namespace keru::platform
