// A PCI chipset behind configuration mechanism #1 (ports 0xCF8 and 0xCFC-0xCFF): a host
// bridge with a chosen device ID at 00:00.0 and, for the two chipsets this firmware knows,
// their power-management function (00:01.3 behind host bridge 0x1237, 00:1f.0 behind host
// bridge 0x29C0). Functions that do not exist read back all ones. Only 32-bit accesses of
// 0xCF8 reach the address register, as on the real bridge.
#pragma once

#include <Host/Machine/SimMachine.h>

#include <array>
#include <map>

namespace s3 {

class Chipset {
 public:
  static constexpr UINT16 kI440fxHostBridge = 0x1237;
  static constexpr UINT16 kQ35HostBridge = 0x29C0;

  // Attaches to the machine's ports; the address register starts as AddressRegister.
  void Install(sim::Machine &Machine, UINT16 HostBridgeDeviceId);

  std::array<UINT8, 256> &Function(UINT8 Bus, UINT8 Device, UINT8 Function);
  UINT8 Read8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register);
  UINT32 Read32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register);
  void Write8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register, UINT8 Value);
  void Write32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register, UINT32 Value);

  UINT32 AddressRegister = 0;
  UINTN ConfigWrites = 0;  // data-port writes that reached a function

 private:
  UINT32 DataRead(UINT16 Port, UINT32 Width);
  void DataWrite(UINT16 Port, UINT32 Width, UINT32 Value);
  std::array<UINT8, 256> *Selected(UINT16 Port, UINT32 *Offset);

  std::map<UINT32, std::array<UINT8, 256>> Functions;
};

Chipset &TheChipset();

}  // namespace s3
