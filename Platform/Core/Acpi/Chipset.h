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
// The ACPI PM timer: offset 8 of the power-management I/O block, 24 bits at 3.579545 MHz.
inline constexpr UINT16 kPmTimerOffset = 8;
inline constexpr UINT32 kPmTimerMask = 0x00FFFFFF;

}  // namespace keru::platform
