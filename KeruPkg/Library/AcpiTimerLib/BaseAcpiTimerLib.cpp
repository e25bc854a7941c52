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
// with its LPC bridge at 00:1f.0. The AND mask clears the base address field of the base
// register and keeps every other bit.
struct PowerManagementFunction {
  UINT16 HostBridgeDeviceId;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 PmBaseRegister;
  UINT32 PmBaseAndMask;
  UINT32 PmBase;
  UINT8 PmEnableRegister;
  UINT8 PmEnableBit;
};

constexpr PowerManagementFunction kChipsets[] = {
    {0x1237, 0, 1, 3, 0x40, 0xFFFF003F, 0xB000, 0x80, 0x01},
    {0x29C0, 0, 31, 0, 0x40, 0xFFFF007F, 0x600, 0x44, 0x80},
};

UINT32 ConfigAddress(UINTN Address) {
  return PciConfigAddress(static_cast<UINT32>((Address >> 20) & 0xFF),
                          static_cast<UINT32>((Address >> 15) & 0x1F),
                          static_cast<UINT32>((Address >> 12) & 0x7),
                          static_cast<UINT32>(Address & 0xFF));
}

// Runs Access between the address write and the restore of 0xCF8, with interrupts off, so
// that an interrupt handler using the same ports finds its address value unchanged.
template <typename AccessType>
auto ConfigAccess(UINTN Address, AccessType Access) {
  BOOLEAN InterruptState = SuspendInterrupts();
  UINT32 SavedAddress = PortRead32(kPciConfigAddressPort);
  PortWrite32(kPciConfigAddressPort, ConfigAddress(Address));
  auto Result = Access(PciConfigDataPort(static_cast<UINT32>(Address & 0xFF)));
  PortWrite32(kPciConfigAddressPort, SavedAddress);
  RestoreInterrupts(InterruptState);
  return Result;
}

}  // namespace

UINT16 ConfigSpaceRead16(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return ConfigAccess(PciRegisterAddress(Bus, Device, Function, Register),
                      [](UINT16 DataPort) { return PortRead16(DataPort); });
}

UINT8 ConfigSpaceRead8(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return ConfigAccess(PciRegisterAddress(Bus, Device, Function, Register),
                      [](UINT16 DataPort) { return PortRead8(DataPort); });
}

UINT32 ConfigSpaceAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrValue) {
  return ConfigAccess(Address, [AndMask, OrValue](UINT16 DataPort) {
    UINT32 Value = (PortRead32(DataPort) & AndMask) | OrValue;
    PortWrite32(DataPort, Value);
    return Value;
  });
}

UINT8 ConfigSpaceOr8(UINTN Address, UINT8 OrValue) {
  return ConfigAccess(Address, [OrValue](UINT16 DataPort) {
    UINT8 Value = static_cast<UINT8>(PortRead8(DataPort) | OrValue);
    PortWrite8(DataPort, Value);
    return Value;
  });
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

  UINT8 Enable = ConfigSpaceRead8(Chipset->Bus, Chipset->Device, Chipset->Function,
                                  Chipset->PmEnableRegister);
  if ((Enable & Chipset->PmEnableBit) != 0) {
    // Decoding is on: the base it decodes is left as found.
    return EFI_SUCCESS;
  }
  // The base first, then decoding: the chipset must never decode a stale base.
  ConfigSpaceAndThenOr32(
      PciRegisterAddress(Chipset->Bus, Chipset->Device, Chipset->Function, Chipset->PmBaseRegister),
      Chipset->PmBaseAndMask, Chipset->PmBase);
  ConfigSpaceOr8(PciRegisterAddress(Chipset->Bus, Chipset->Device, Chipset->Function,
                                    Chipset->PmEnableRegister),
                 Chipset->PmEnableBit);
  return EFI_SUCCESS;
}
