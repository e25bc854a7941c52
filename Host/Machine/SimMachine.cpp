/*
 * Simulates the hardware that code under test touches: I/O ports, memory-mapped registers, CPUID,
 * MSRs and the interrupt flag. A test sets up devices and register values on the one shared
 * Machine, and the simulated accesses then look up a matching device or table entry. Each port,
 * MMIO, CPUID and MSR access is passed to Record, so a test can check afterwards what was done.
 * Bytes written to the debug port are collected as console output, which also travels with the
 * exception that ends a dead loop.
 */
#include "SimMachine.h"

#include <Library/DebugLib.h>

#include <cstring>

namespace sim {

// The instance is created on the first call and lives until the program ends. Reset assigns a
// fresh Machine to the same object, so references obtained earlier stay valid but lose their
// devices and settings.
Machine &TheMachine() {
  static Machine Instance;
  return Instance;
}

void Machine::Reset() {
  *this = Machine();
}

void Machine::AddPortDevice(UINT16 First, UINT16 Last, PortDevice Device) {
  Ports.push_back({{First, Last}, std::move(Device)});
}

void Machine::AddMmioDevice(MmioDevice Device) {
  MmioDevices.push_back(std::move(Device));
}

// Both ends of a range belong to it, so 0x3F8 to 0x3FF covers eight ports. Where ranges overlap,
// the device found first wins.
PortDevice *Machine::FindPort(UINT16 Port) {
  for (auto &[Range, Device] : Ports) {
    if (Port >= Range.first && Port <= Range.second) {
      return &Device;
    }
  }
  return nullptr;
}

MmioDevice *Machine::FindMmio(UINT64 Address) {
  for (auto &Device : MmioDevices) {
    // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow of
    // Base + Size. With Base 0x1000 and Size 0x100, 0x10FF matches and 0x1100 does not.
    if (Address >= Device.Base && Address - Device.Base < Device.Size) {
      return &Device;
    }
  }
  return nullptr;
}

// Reads without recording, unlike MsrRead, so a test can inspect a register without changing the
// log. An MSR that was not set reads as 0.
UINT64 Machine::Msr(UINT32 Index) const {
  auto Found = Msrs.find(Index);
  return Found == Msrs.end() ? 0 : Found->second;
}

void Machine::ConfigureSev(bool SevActive, bool SevEsActive) {
  SetCpuid(kCpuidVersionInfo, 0, {0, 0, kCpuidHypervisorPresent, 0});
  SetCpuid(kCpuidExtendedMax, 0, {kCpuidMemoryEncryption, 0, 0, 0});
  SetCpuid(kCpuidMemoryEncryption, 0, {kCpuidSevSupported, 0, 0, 0});
  // Bit 0 reports SEV and bit 1 SEV-ES, so both together give 3. The CPUID leaves above are the
  // same in every case; only this value depends on the arguments.
  SetMsr(kMsrSevStatus, (SevActive ? 1U : 0U) | (SevEsActive ? 2U : 0U));
}

void Machine::SetInterruptsEnabled(bool Enabled) {
  Flags = Enabled ? (Flags | kRflagsInterruptEnable) : (Flags & ~kRflagsInterruptEnable);
}

UINTN Machine::CountAccesses(Access Kind) const {
  UINTN Count = 0;
  for (const auto &Entry : AccessLog) {
    Count += Entry.Kind == Kind;
  }
  return Count;
}

UINT32 Machine::PortIn(UINT16 Port, UINT32 Width) {
  UINT32 Value;
  // Answers with the signature only while a console is attached; otherwise the byte reads as 0xFF,
  // like a port without a device.
  if (Port == DebugIoPort && Width == 1) {
    Value = ConsoleAttached ? DebugPortSignature : 0xFF;
  } else if (PortDevice *Device = FindPort(Port); Device != nullptr && Device->Read) {
    Value = Device->Read(Port, Width);
  } else {
    // Nothing decodes the port: the bus floats high.
    Value = Width == 1 ? 0xFF : Width == 2 ? 0xFFFF : 0xFFFFFFFF;
  }
  Record(Access::PortRead, Port, Width, Value);
  return Value;
}

void Machine::PortOut(UINT16 Port, UINT32 Width, UINT32 Value) {
  // Recorded before the device runs, so the entry precedes any accesses its callback makes. Reads
  // are recorded afterwards because the value is part of the entry.
  Record(Access::PortWrite, Port, Width, Value);
  if (Port == DebugIoPort) {
    if (ConsoleAttached && Width == 1) {
      ConsoleBytes.push_back(static_cast<char>(Value));
      ++ConsoleWrites;
    }
  } else if (PortDevice *Device = FindPort(Port); Device != nullptr && Device->Write) {
    Device->Write(Port, Width, Value);
  }
}

void Machine::PortInString(UINT16 Port, UINT32 Width, void *Buffer, UINTN Count) {
  if (Count == 0) {
    return;  // REP with a zero count performs no bus cycle
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  UINT32 First = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    UINT32 Value;
    if (Port == DebugIoPort && Width == 1) {
      Value = ConsoleAttached ? DebugPortSignature : 0xFF;
    } else if (PortDevice *Device = FindPort(Port); Device != nullptr && Device->Read) {
      Value = Device->Read(Port, Width);
    } else {
      Value = Width == 1 ? 0xFF : Width == 2 ? 0xFFFF : 0xFFFFFFFF;
    }
    if (Index == 0) {
      First = Value;
    }
    // Copies the low Width bytes of the value; with Width 2, element 3 lands in bytes 6 and 7.
    std::memcpy(Bytes + Index * Width, &Value, Width);
  }
  // The whole transfer is one entry with its first value and the count.
  Record(Access::PortReadString, Port, Width, First, Count);
}

void Machine::PortOutString(UINT16 Port, UINT32 Width, const void *Buffer, UINTN Count) {
  if (Count == 0) {
    return;  // REP with a zero count performs no bus cycle
  }
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  // Starts at zero because the copy fills only Width bytes and the upper ones would otherwise be
  // undefined.
  UINT32 First = 0;
  std::memcpy(&First, Bytes, Width);
  Record(Access::PortWriteString, Port, Width, First, Count);
  if (Port == DebugIoPort) {
    if (ConsoleAttached && Width == 1) {
      ConsoleBytes.append(reinterpret_cast<const char *>(Bytes), Count);
      // Raised once for the whole string: five bytes sent here add 1, while five PortOut calls add
      // 5. This lets a test tell the two ways of printing apart.
      ++ConsoleWrites;
    }
    return;
  }
  if (PortDevice *Device = FindPort(Port); Device != nullptr && Device->Write) {
    for (UINTN Index = 0; Index < Count; ++Index) {
      UINT32 Value = 0;
      std::memcpy(&Value, Bytes + Index * Width, Width);
      Device->Write(Port, Width, Value);
    }
  }
}

// The subleaf is part of the key, so a leaf set up for subleaf 0 does not answer for subleaf 1.
// Unknown pairs return a default result.
CpuidResult Machine::CpuidQuery(UINT32 Leaf, UINT32 SubLeaf) {
  Record(Access::Cpuid, Leaf, 4, SubLeaf);
  auto Found = CpuidTable.find({Leaf, SubLeaf});
  return Found == CpuidTable.end() ? CpuidResult{} : Found->second;
}

UINT64 Machine::MsrRead(UINT32 Index) {
  UINT64 Value = Msr(Index);
  Record(Access::MsrRead, Index, 8, Value);
  return Value;
}

void Machine::MsrWrite(UINT32 Index, UINT64 Value) {
  Record(Access::MsrWrite, Index, 8, Value);
  Msrs[Index] = Value;
}

UINT32 Machine::MmioRead(UINT64 Address) {
  UINT32 Value;
  if (MmioDevice *Device = FindMmio(Address); Device != nullptr && Device->Read) {
    // Devices receive the offset from their base, while the log keeps the full address.
    Value = Device->Read(Address - Device->Base);
  } else {
    // Plain memory: the host build's pointers are real addresses.
    Value = *reinterpret_cast<volatile UINT32 *>(Address);
  }
  Record(Access::MmioRead, Address, 4, Value);
  return Value;
}

void Machine::MmioWrite(UINT64 Address, UINT32 Value) {
  Record(Access::MmioWrite, Address, 4, Value);
  if (MmioDevice *Device = FindMmio(Address); Device != nullptr && Device->Write) {
    Device->Write(Address - Device->Base, Value);
  } else {
    *reinterpret_cast<volatile UINT32 *>(Address) = Value;
  }
}

// Stands in for waiting on a variable that nobody else would change. With ReleaseDeadLoop set it
// stores 1 so that the caller can go on; otherwise it throws, since returning would let the caller
// spin forever. DeadLoops is raised in both cases.
void Machine::SpinWait(volatile UINT64 *Watched) {
  ++DeadLoops;
  if (ReleaseDeadLoop) {
    *Watched = 1;
    return;
  }
  throw DeadLoopReached{ConsoleBytes};
}

}  // namespace sim
