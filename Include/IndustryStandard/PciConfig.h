// PCI configuration mechanism #1 (PCI Local Bus 3.0, section 3.2.2.3.2): a 32-bit
// address written to port 0xCF8 selects bus, device, function and dword; ports 0xCFC to
// 0xCFF carry the data, an access of 1 or 2 bytes at 0xCFC + (register & 3).
#pragma once

#include <Uefi/BaseTypes.h>

inline constexpr UINT16 kPciConfigAddressPort = 0xCF8;
inline constexpr UINT16 kPciConfigDataPort = 0xCFC;
inline constexpr UINT32 kPciConfigEnable = 0x80000000;

constexpr UINT32 PciConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return kPciConfigEnable | (Bus << 16) | (Device << 11) | (Function << 8) | (Register & 0xFC);
}

constexpr UINT16 PciConfigDataPort(UINT32 Register) {
  return static_cast<UINT16>(kPciConfigDataPort + (Register & 3));
}

// Standard header: 16-bit device ID at register 2.
inline constexpr UINT32 PCI_DEVICE_ID_OFFSET = 0x02;
