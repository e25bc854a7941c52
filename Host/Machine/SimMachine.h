// The simulated machine behind the processor interface in the host build.
//
// It models what the system's code can observe: I/O ports (with the debug console at 0x402
// attached or not), a CPUID table, MSRs, the interrupt flag, the descriptor-table registers
// and memory-mapped registers. Every access is appended to an ordered log that tests read.
// DeadLoop ends the scenario by throwing DeadLoopReached, unless the test asked the
// "debugger" to release it.
#pragma once

#include <Keru/X86.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// On host code that firmware code calls directly (the processor interface, the services of
// the doubles on wakeboot's resume path). S3ResumeBootOs may run on a stack 8 off the 16-byte
// alignment of a call, when the boot script executor jumps back to it, and the firmware code
// keeps no alignment of its own (cmake/Keru.cmake); the host function aligns its frame before
// its SSE register saves and its calls into the C++ library.
#define SIM_ANY_STACK __attribute__((force_align_arg_pointer))

namespace sim {

enum class Access {
  PortRead,
  PortWrite,
  PortReadString,   // one REP INS instruction; Count elements
  PortWriteString,  // one REP OUTS instruction; Count elements
  Cpuid,
  MsrRead,
  MsrWrite,
  InterruptsDisabled,
  InterruptsEnabled,
  IdtStore,
  IdtLoad,
  GdtStore,
  GdtLoad,
  MmioRead,
  MmioWrite,
};

struct AccessRecord {
  Access Kind;
  UINT64 Address;  // port, MSR index, CPUID leaf or MMIO address
  UINT32 Width;    // bytes per element, where it applies
  UINT64 Value;    // value moved (first element for string forms)
  UINT64 Count;    // elements moved by a string instruction, else 1
};

// Thrown when the code under test reaches DeadLoop and the test did not release it.
struct DeadLoopReached {
  std::string Console;  // the console bytes at that point
};

// A device behind one or more I/O ports.
struct PortDevice {
  std::function<UINT32(UINT16 Port, UINT32 Width)> Read;
  std::function<void(UINT16 Port, UINT32 Width, UINT32 Value)> Write;
};

// A device behind a range of physical addresses (32-bit registers).
struct MmioDevice {
  UINT64 Base;
  UINT64 Size;
  std::function<UINT32(UINT64 Offset)> Read;
  std::function<void(UINT64 Offset, UINT32 Value)> Write;
};

class Machine {
 public:
  // Back to power-on state: console attached, interrupts disabled, no CPUID leaves beyond
  // zeros, no MSRs, empty log.
  void Reset();

  // Debug console at 0x402: attached reads back 0xE9, detached reads back 0xFF and drops writes.
  void AttachConsole(bool Attached) { ConsoleAttached = Attached; }
  const std::string &Console() const { return ConsoleBytes; }
  void ClearConsole() { ConsoleBytes.clear(); }
  // Port instructions that carried console bytes (one per OUT, one per REP OUTS).
  UINTN ConsoleInstructions() const { return ConsoleWrites; }

  void AddPortDevice(UINT16 First, UINT16 Last, PortDevice Device);
  void AddMmioDevice(MmioDevice Device);

  void SetCpuid(UINT32 Leaf, UINT32 SubLeaf, CpuidResult Result) {
    CpuidTable[{Leaf, SubLeaf}] = Result;
  }
  void SetMsr(UINT32 Index, UINT64 Value) { Msrs[Index] = Value; }
  UINT64 Msr(UINT32 Index) const;
  // The guest's memory encryption: SEV active and/or SEV-ES active, under a hypervisor.
  void ConfigureSev(bool SevActive, bool SevEsActive);

  bool InterruptsEnabled() const { return (Flags & kRflagsInterruptEnable) != 0; }
  void SetInterruptsEnabled(bool Enabled);

  IdtRecord Idtr{};
  GdtRecord Gdtr{};

  // When true, DeadLoop returns as if a debugger had written its variable (released count
  // in DeadLoops). When false (the default) DeadLoop throws DeadLoopReached.
  bool ReleaseDeadLoop = false;
  UINTN DeadLoops = 0;

  const std::vector<AccessRecord> &Log() const { return AccessLog; }
  void ClearLog() { AccessLog.clear(); }
  UINTN CountAccesses(Access Kind) const;

  // Used by the processor-interface implementation.
  UINT32 PortIn(UINT16 Port, UINT32 Width);
  void PortOut(UINT16 Port, UINT32 Width, UINT32 Value);
  void PortInString(UINT16 Port, UINT32 Width, void *Buffer, UINTN Count);
  void PortOutString(UINT16 Port, UINT32 Width, const void *Buffer, UINTN Count);
  CpuidResult CpuidQuery(UINT32 Leaf, UINT32 SubLeaf);
  UINT64 MsrRead(UINT32 Index);
  void MsrWrite(UINT32 Index, UINT64 Value);
  UINT64 ReadFlags() const { return Flags; }
  UINT32 MmioRead(UINT64 Address);
  void MmioWrite(UINT64 Address, UINT32 Value);
  void Record(Access Kind, UINT64 Address, UINT32 Width, UINT64 Value, UINT64 Count = 1) {
    AccessLog.push_back({Kind, Address, Width, Value, Count});
  }
  void SpinWait(volatile UINT64 *Watched);

 private:
  PortDevice *FindPort(UINT16 Port);
  MmioDevice *FindMmio(UINT64 Address);

  bool ConsoleAttached = true;
  std::string ConsoleBytes;
  UINTN ConsoleWrites = 0;
  std::vector<std::pair<std::pair<UINT16, UINT16>, PortDevice>> Ports;
  std::vector<MmioDevice> MmioDevices;
  std::map<std::pair<UINT32, UINT32>, CpuidResult> CpuidTable;
  std::map<UINT32, UINT64> Msrs;
  UINT64 Flags = 0x2;
  std::vector<AccessRecord> AccessLog;
};

// The one machine of the host build.
Machine &TheMachine();

}  // namespace sim
