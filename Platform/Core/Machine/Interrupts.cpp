// Interrupt handling of the core: every exception is a failed run, reported with its
// vector and where it happened; the only interrupt is the hang detector's NMI.
#include "Machine/Interrupts.h"

#include "Images/Images.h"
#include "Machine/Console.h"
#include "Machine/HangDetector.h"
#include "Machine/InstructionCounter.h"

namespace keru::platform {
namespace {

constexpr UINT16 kCodeSelector = 0x38;
constexpr UINT8 kInterruptGate = 0x8E;  // present, ring 0, 64-bit interrupt gate
constexpr UINT64 kNmiVector = 2;
constexpr UINT64 kSpuriousVector = 255;

// Local APIC registers (Intel SDM Vol. 3A, 10.4.1), offsets from its base.
constexpr UINT32 kMsrApicBase = 0x1B;
constexpr UINTN kApicSpurious = 0xF0;
constexpr UINTN kApicLvtTimer = 0x320;
constexpr UINTN kApicLvtLint0 = 0x350;
constexpr UINTN kApicLvtLint1 = 0x360;
constexpr UINTN kApicLvtError = 0x370;
constexpr UINT32 kLvtMasked = 1u << 16;
constexpr UINT32 kLvtExtInt = 7u << 8;  // delivery mode ExtINT
constexpr UINT32 kLvtNmi = 4u << 8;     // delivery mode NMI
constexpr UINT32 kApicSoftwareEnable = 1u << 8;

const char *const kExceptionNames[32] = {"#DE divide error",
                                         "#DB debug",
                                         "NMI",
                                         "#BP breakpoint",
                                         "#OF overflow",
                                         "#BR bound range",
                                         "#UD invalid opcode",
                                         "#NM device not available",
                                         "#DF double fault",
                                         "coprocessor segment overrun",
                                         "#TS invalid TSS",
                                         "#NP segment not present",
                                         "#SS stack fault",
                                         "#GP general protection",
                                         "#PF page fault",
                                         "reserved 15",
                                         "#MF x87 error",
                                         "#AC alignment check",
                                         "#MC machine check",
                                         "#XM SIMD error",
                                         "#VE virtualization",
                                         "#CP control protection",
                                         "reserved 22",
                                         "reserved 23",
                                         "reserved 24",
                                         "reserved 25",
                                         "reserved 26",
                                         "reserved 27",
                                         "reserved 28",
                                         "reserved 29",
                                         "#SX security",
                                         "reserved 31"};

UINTN ApicBase() {
  return (UINTN)(ReadMsr(kMsrApicBase) & ~0xFFFULL);
}

void ApicWrite(UINTN Register, UINT32 Value) {
  MmioWrite32(ApicBase() + Register, Value);
}

[[noreturn]] void ReportException(const InterruptFrame &Frame) {
  const char *Name = Frame.Vector < 32 ? kExceptionNames[Frame.Vector] : "interrupt";
  AddressText Where = DescribeAddress(Frame.Rip);
  LogAndConsole("[keru-core] EXCEPTION vector %u (%s) at RIP 0x%llX (%s), error code 0x%llX\n",
                (UINT32)Frame.Vector, Name, Frame.Rip, Where.Text, Frame.ErrorCode);
  Log("  RSP 0x%016llX RFLAGS 0x%016llX CS 0x%llX SS 0x%llX CR2 0x%016llX\n", Frame.Rsp,
      Frame.Rflags, Frame.Cs, Frame.Ss, ReadCr2());
  Log("  RAX 0x%016llX RBX 0x%016llX RCX 0x%016llX RDX 0x%016llX\n", Frame.Rax, Frame.Rbx,
      Frame.Rcx, Frame.Rdx);
  Log("  RSI 0x%016llX RDI 0x%016llX RBP 0x%016llX R8  0x%016llX\n", Frame.Rsi, Frame.Rdi,
      Frame.Rbp, Frame.R8);
  Log("  R9  0x%016llX R10 0x%016llX R11 0x%016llX R12 0x%016llX\n", Frame.R9, Frame.R10, Frame.R11,
      Frame.R12);
  Log("  R13 0x%016llX R14 0x%016llX R15 0x%016llX\n", Frame.R13, Frame.R14, Frame.R15);
  Fatal("exception %u at %s", (UINT32)Frame.Vector, Where.Text);
}

}  // namespace

void FillIdt(IdtArea &Area) {
  for (UINTN Vector = 0; Vector < 256; Vector++) {
    UINT64 Handler = Vector < 32 ? InterruptStubTable[Vector] : SpuriousStub;
    Area.Gates[Vector] =
        IdtGate{(UINT16)Handler,         kCodeSelector,           0, kInterruptGate,
                (UINT16)(Handler >> 16), (UINT32)(Handler >> 32), 0};
  }
}

IdtRecord IdtRegisterFor(const IdtArea &Area) {
  return IdtRecord{sizeof(Area.Gates) - 1, (UINT64)&Area.Gates[0]};
}

void InterruptsInitialize() {
  // Both 8259s fully masked (OCW1), so the timer the emulator runs from reset never
  // reaches the processor.
  PortWrite8(0x21, 0xFF);
  PortWrite8(0xA1, 0xFF);
  ApicWrite(kApicLvtLint0, kLvtMasked);
  ApicWrite(kApicLvtLint1, kLvtMasked);
  ApicWrite(kApicLvtError, kLvtMasked);
  ApicWrite(kApicLvtTimer, kLvtMasked);
  ApicWrite(kApicSpurious, kApicSoftwareEnable | (UINT32)kSpuriousVector);
}

void InterruptsHandOver() {
  DisableInterrupts();
  StopHangDetector();
  ApicWrite(kApicLvtLint0, kLvtExtInt);
  ApicWrite(kApicLvtLint1, kLvtNmi);
}

}  // namespace keru::platform

extern "C" void CoreInterrupt(keru::platform::InterruptFrame *Frame) {
  using namespace keru::platform;
  constexpr UINT64 kDebugVector = 1;
  if (Frame->Vector == kDebugVector && CountingTrap(*Frame)) {
    return;
  }
  if (Frame->Vector == kNmiVector && HangDetectorTick(*Frame)) {
    return;
  }
  if (Frame->Vector == kSpuriousVector) {
    Log("spurious interrupt at %s\n", DescribeAddress(Frame->Rip).Text);
    return;
  }
  ReportException(*Frame);
}
