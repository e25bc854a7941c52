// PCI configuration accessors of the power-management set-up. Each is one complete access:
// interrupts off, 0xCF8 saved, address written, data port access(es), 0xCF8 restored,
// interrupts as before.
#pragma once

#include <Uefi/BaseTypes.h>

// A register of a function: Bus << 20 | Device << 15 | Function << 12 | Register.
constexpr UINTN PciRegisterAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return (Bus << 20) | (Device << 15) | (Function << 12) | Register;
}

// A 16-bit or 8-bit read of one register.
UINT16 ConfigSpaceRead16(UINTN Bus, UINTN Device, UINTN Function, UINTN Register);
UINT8 ConfigSpaceRead8(UINTN Bus, UINTN Device, UINTN Function, UINTN Register);
// (old AND AndMask) OR OrValue, written back; returns the new value.
UINT32 ConfigSpaceAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrValue);
UINT8 ConfigSpaceOr8(UINTN Address, UINT8 OrValue);
