/*
 * Simulates PCI configuration space behind one address register and a four-byte data window.
 * Install seeds the functions of the chosen chipset and hooks the ports. After that, a write to
 * the address port is only remembered, and each data-port access goes through Selected, which
 * turns the remembered address into a function's 256 bytes and an offset. The direct accessors
 * skip the ports and create a function they do not find, while port accesses leave the set of
 * functions unchanged.
 */
#include "Chipset.h"

#include <IndustryStandard/PciConfig.h>

namespace s3 {

namespace {

// The fields stay apart only while Device is below 32 and Function below 8: 00:1f.0 gives 0xF8 and
// 00:01.3 gives 0x0B. Selected masks its fields to these ranges; direct callers must keep to them.
UINT32 FunctionKey(UINT32 Bus, UINT32 Device, UINT32 Function) {
  return (Bus << 8) | (Device << 3) | Function;
}

UINT32 AllOnes(UINT32 Width) {
  return Width == 1 ? 0xFF : Width == 2 ? 0xFFFF : 0xFFFFFFFF;
}

}  // namespace

Chipset &TheChipset() {
  static Chipset Instance;
  return Instance;
}

// AddressRegister keeps its value, so a test can choose what the code under test finds there. An
// ID other than the two known ones gets a host bridge alone. The port handlers hold this object's
// address, so it must outlive their use by the machine.
void Chipset::Install(sim::Machine &Machine, UINT16 HostBridgeDeviceId) {
  Functions.clear();
  ConfigWrites = 0;
  Write32(0, 0, 0, 0, (static_cast<UINT32>(HostBridgeDeviceId) << 16) | 0x8086);
  if (HostBridgeDeviceId == kI440fxHostBridge) {
    // PIIX4 power management: PMBA at 0x40 (bit 0 reads 1: I/O space), PMREGMISC at 0x80.
    Write32(0, 1, 3, 0, 0x71138086);
    Write32(0, 1, 3, 0x40, 0x00000001);
    Write8(0, 1, 3, 0x80, 0x00);
  } else if (HostBridgeDeviceId == kQ35HostBridge) {
    // ICH9 LPC bridge: PMBASE at 0x40 (bit 0 reads 1), ACPI_CNTL at 0x44 (bit 7 ACPI_EN).
    Write32(0, 31, 0, 0, 0x29188086);
    Write32(0, 31, 0, 0x40, 0x00000001);
    Write8(0, 31, 0, 0x44, 0x00);
  }
  ConfigWrites = 0;
  Machine.AddPortDevice(kPciConfigAddressPort, kPciConfigDataPort + 3,
                        {[this](UINT16 Port, UINT32 Width) -> UINT32 {
                           if (Port == kPciConfigAddressPort) {
                             return Width == 4 ? AddressRegister : AllOnes(Width);
                           }
                           return Port >= kPciConfigDataPort ? DataRead(Port, Width)
                                                             : AllOnes(Width);
                         },
                         [this](UINT16 Port, UINT32 Width, UINT32 Value) {
                           if (Port == kPciConfigAddressPort) {
                             if (Width == 4) {
                               AddressRegister = Value;
                             }
                           } else if (Port >= kPciConfigDataPort) {
                             DataWrite(Port, Width, Value);
                           }
                         }});
}

std::array<UINT8, 256> &Chipset::Function(UINT8 Bus, UINT8 Device, UINT8 Function) {
  // Map entries do not move when others are added, so the returned reference stays good until the
  // next Install clears the map.
  auto [Entry, Created] = Functions.try_emplace(FunctionKey(Bus, Device, Function));
  if (Created) {
    Entry->second.fill(0);
  }
  return Entry->second;
}

UINT8 Chipset::Read8(UINT8 Bus, UINT8 Device, UINT8 FunctionNumber, UINT8 Register) {
  return Function(Bus, Device, FunctionNumber)[Register];
}

UINT32 Chipset::Read32(UINT8 Bus, UINT8 Device, UINT8 FunctionNumber, UINT8 Register) {
  auto &Space = Function(Bus, Device, FunctionNumber);
  UINT32 Value = 0;
  for (UINT32 Index = 0; Index < 4; ++Index) {
    // Lowest byte first, wrapping inside the function: register 0xFE takes bytes 0xFE, 0xFF, 0x00
    // and 0x01.
    Value |= static_cast<UINT32>(Space[(Register + Index) & 0xFF]) << (8 * Index);
  }
  return Value;
}

void Chipset::Write8(UINT8 Bus, UINT8 Device, UINT8 FunctionNumber, UINT8 Register, UINT8 Value) {
  Function(Bus, Device, FunctionNumber)[Register] = Value;
}

void Chipset::Write32(UINT8 Bus, UINT8 Device, UINT8 FunctionNumber, UINT8 Register, UINT32 Value) {
  auto &Space = Function(Bus, Device, FunctionNumber);
  for (UINT32 Index = 0; Index < 4; ++Index) {
    Space[(Register + Index) & 0xFF] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

// Example: address 0x8000F844 selects key 0xF8 (00:1f.0) and register 0x44; through port 0xCFD the
// offset becomes 0x45. Offset is written only when a function is found.
std::array<UINT8, 256> *Chipset::Selected(UINT16 Port, UINT32 *Offset) {
  if ((AddressRegister & kPciConfigEnable) == 0) {
    return nullptr;
  }
  auto Found =
      Functions.find(FunctionKey((AddressRegister >> 16) & 0xFF, (AddressRegister >> 11) & 0x1F,
                                 (AddressRegister >> 8) & 0x7));
  // A lookup that never inserts: probing an empty slot must not make a device appear there.
  if (Found == Functions.end()) {
    return nullptr;
  }
  *Offset = (AddressRegister & 0xFC) + (Port - kPciConfigDataPort);
  return &Found->second;
}

UINT32 Chipset::DataRead(UINT16 Port, UINT32 Width) {
  UINT32 Offset = 0;
  std::array<UINT8, 256> *Space = Selected(Port, &Offset);
  if (Space == nullptr) {
    return AllOnes(Width);
  }
  UINT32 Value = 0;
  for (UINT32 Index = 0; Index < Width; ++Index) {
    Value |= static_cast<UINT32>((*Space)[(Offset + Index) & 0xFF]) << (8 * Index);
  }
  return Value;
}

void Chipset::DataWrite(UINT16 Port, UINT32 Width, UINT32 Value) {
  UINT32 Offset = 0;
  std::array<UINT8, 256> *Space = Selected(Port, &Offset);
  if (Space == nullptr) {
    return;
  }
  // Counts accesses, not bytes: a 32-bit write adds one.
  ++ConfigWrites;
  for (UINT32 Index = 0; Index < Width; ++Index) {
    (*Space)[(Offset + Index) & 0xFF] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

}  // namespace s3
