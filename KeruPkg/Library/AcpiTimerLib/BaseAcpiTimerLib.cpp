// The chipset's ACPI power-management I/O set-up, run at every wakeboot entry: after an S3
// wake the power-management base and its decoding may be gone.
#include "BaseAcpiTimerLib.h"

#include <IndustryStandard/PciConfig.h>
#include <Keru/Processor.h>
#include <Library/AcpiTimerLib.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {

// The power-management function of each virtual chipset this firmware knows: the 0x1237
// host bridge with its power-management function at 00:01.3, and the 0x29C0 host bridge
// with its LPC bridge at 00:1f.0, both on bus 0. The AND mask clears the base address field
// of the base register and keeps every other bit.
struct PowerManagementFunction {
  UINT16 HostBridgeDeviceId;
  UINT8 PmBaseRegister;
  UINT8 PmEnableRegister;
  UINT8 Device;
  UINT8 Function;
  UINT32 PmBaseAndMask;
  UINT32 PmBase;
  UINT8 PmEnableBit;
};

constexpr PowerManagementFunction kChipsets[] = {
    {0x1237, 0x40, 0x80, 1, 3, 0xFFFF003F, 0xB000, 0x01},
    {0x29C0, 0x40, 0x44, 31, 0, 0xFFFF007F, 0x600, 0x80},
};

UINT32 ConfigAddress(UINTN Address) {
  return PciConfigAddress(
      static_cast<UINT32>((Address >> 20) & 0xFF), static_cast<UINT32>((Address >> 15) & 0x1F),
      static_cast<UINT32>((Address >> 12) & 0x7), static_cast<UINT32>(Address & 0xFF));
}

// One configuration access of Width bytes (1, 2 or 4): the data port read, and with Write
// the value (old AND AndMask) OR OrValue written back. It runs between the address write and
// the restore of 0xCF8, with interrupts off, so that an interrupt handler using the same
// ports finds its address value unchanged. One routine serves every accessor below.
[[gnu::noinline]] UINT32 ConfigAccess(UINTN Address, UINTN Width, BOOLEAN Write, UINT32 AndMask,
                                      UINT32 OrValue) {
  BOOLEAN InterruptState = SuspendInterrupts();
  UINT32 SavedAddress = PortRead32(kPciConfigAddressPort);
  PortWrite32(kPciConfigAddressPort, ConfigAddress(Address));
  const UINT16 DataPort = PciConfigDataPort(static_cast<UINT32>(Address & 0xFF));
  UINT32 Value = Width == 1   ? PortRead8(DataPort)
                 : Width == 2 ? PortRead16(DataPort)
                              : PortRead32(DataPort);
  if (Write) {
    Value = (Value & AndMask) | OrValue;
    if (Width == 1) {
      PortWrite8(DataPort, static_cast<UINT8>(Value));
    } else {
      PortWrite32(DataPort, Value);
    }
  }
  PortWrite32(kPciConfigAddressPort, SavedAddress);
  RestoreInterrupts(InterruptState);
  return Value;
}

}  // namespace

UINT16 ConfigSpaceRead16(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return static_cast<UINT16>(
      ConfigAccess(PciRegisterAddress(Bus, Device, Function, Register), 2, FALSE, 0, 0));
}

UINT8 ConfigSpaceRead8(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return static_cast<UINT8>(
      ConfigAccess(PciRegisterAddress(Bus, Device, Function, Register), 1, FALSE, 0, 0));
}

UINT32 ConfigSpaceAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrValue) {
  return ConfigAccess(Address, 4, TRUE, AndMask, OrValue);
}

UINT8 ConfigSpaceOr8(UINTN Address, UINT8 OrValue) {
  return static_cast<UINT8>(ConfigAccess(Address, 1, TRUE, 0xFF, OrValue));
}

EFI_STATUS AcpiTimerLibConstructor() {
  UINT16 HostBridgeDeviceId = ConfigSpaceRead16(0, 0, 0, PCI_DEVICE_ID_OFFSET);
  const PowerManagementFunction *Chipset = nullptr;
  for (const PowerManagementFunction &Candidate : kChipsets) {
    if (Candidate.HostBridgeDeviceId == HostBridgeDeviceId) {
      Chipset = &Candidate;
      break;
    }
  }
  if (Chipset == nullptr) {
    DEBUG_MESSAGE(DebugLevelError, "%a: Unknown Host Bridge Device ID: 0x%04x\n",
                  "AcpiTimerLibConstructor", static_cast<UINTN>(HostBridgeDeviceId));
    ASSERT_AT_LINE(67, ((BOOLEAN)(0==1)));
    return EFI_UNSUPPORTED;
  }

  UINT8 Enable = ConfigSpaceRead8(0, Chipset->Device, Chipset->Function, Chipset->PmEnableRegister);
  if ((Enable & Chipset->PmEnableBit) != 0) {
    // Decoding is on: the base it decodes is left as found.
    return EFI_SUCCESS;
  }
  // The base first, then decoding: the chipset must never decode a stale base.
  const UINTN Function = PciRegisterAddress(0, Chipset->Device, Chipset->Function, 0);
  ConfigSpaceAndThenOr32(Function | Chipset->PmBaseRegister, Chipset->PmBaseAndMask,
                         Chipset->PmBase);
  ConfigSpaceOr8(Function | Chipset->PmEnableRegister, Chipset->PmEnableBit);
  return EFI_SUCCESS;
}
