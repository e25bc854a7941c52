// The hang detector: ticks of the 8254 delivered as NMIs, each a sample of where the
// processor is and in which state.
#include "Machine/HangDetector.h"

#include "Images/Images.h"
#include "Machine/Console.h"

namespace keru::platform {
namespace {

// 8254 channel 0 (input clock 1.193182 MHz) in mode 2, one tick every 50 ms.
constexpr UINT16 kPitChannel0 = 0x40;
constexpr UINT16 kPitControl = 0x43;
constexpr UINT8 kPitChannel0Mode2 = 0x34;  // channel 0, low then high byte, rate generator
constexpr UINT8 kPitChannel0Mode3 = 0x36;  // channel 0, low then high byte, square wave
constexpr UINT32 kPitHz = 1193182;
constexpr UINT32 kTickMilliseconds = 50;
// 8259 pair: command ports, mask ports, and the commands used here.
constexpr UINT16 kMasterCommand = 0x20;
constexpr UINT16 kMasterMask = 0x21;
constexpr UINT16 kSlaveMask = 0xA1;
constexpr UINT8 kPollCommand = 0x0C;  // OCW3 with P set: the next read acknowledges
constexpr UINT8 kPollPending = 0x80;
constexpr UINT8 kEndOfInterrupt = 0x20;
constexpr UINT8 kOnlyIrq0 = 0xFE;
// Local APIC LINT0 (Intel SDM Vol. 3A, 10.5.1).
constexpr UINT32 kMsrApicBase = 0x1B;
constexpr UINTN kApicLvtLint0 = 0x350;
constexpr UINT32 kLvtMasked = 1u << 16;
constexpr UINT32 kLvtNmi = 4u << 8;

// A hang: 2 s of ticks inside one image among at most 16 states. A module that must stop:
// 0.4 s among at most 4, and no stop after 5 s is a failure.
struct Rule {
  UINT32 Ticks;
  UINT32 States;
};
constexpr Rule kHang = {2000 / kTickMilliseconds, 16};
constexpr Rule kStop = {400 / kTickMilliseconds, 4};
constexpr UINT32 kStopDeadlineTicks = 5000 / kTickMilliseconds;
constexpr UINT32 kMaxStates = 16;
constexpr UINTN kNoImage = kImageCount;

constinit bool mArmed = false;
constinit bool mPaused = false;
// A tick raised just before the stop masked LINT0 can still arrive once the stop is done (an
// NMI is held while another is handled): that one is taken as the detector's, not as a fault.
constinit bool mLateTickExpected = false;
constinit StopHandler mOnHang = nullptr;
constinit StopHandler mOnStop = nullptr;
constinit UINT32 mTicks = 0;
constinit UINT32 mStopArmedAt = 0;
// The run of ticks so far: the image they landed in, how many, and the states seen.
constinit UINTN mRunImage = kNoImage;
constinit UINT32 mRunTicks = 0;
constinit UINT64 mStates[kMaxStates] = {};
constinit UINT32 mStateCount = 0;
constinit bool mRunReported = false;

void ApicWrite(UINTN Register, UINT32 Value) {
  MmioWrite32((UINTN)(ReadMsr(kMsrApicBase) & ~0xFFFULL) + Register, Value);
}

void ProgramPit(UINT8 Mode, UINT16 Count) {
  PortWrite8(kPitControl, Mode);
  PortWrite8(kPitChannel0, (UINT8)Count);
  PortWrite8(kPitChannel0, (UINT8)(Count >> 8));
}

// The processor's state at the tick, as one number (FNV-1a over the registers).
UINT64 StateOf(const InterruptFrame &Frame) {
  const UINT64 Registers[] = {Frame.Rip, Frame.Rsp, Frame.Rflags, Frame.Rax, Frame.Rbx, Frame.Rcx,
                              Frame.Rdx, Frame.Rsi, Frame.Rdi,    Frame.Rbp, Frame.R8,  Frame.R9,
                              Frame.R10, Frame.R11, Frame.R12,    Frame.R13, Frame.R14, Frame.R15};
  UINT64 Hash = 0xCBF29CE484222325ULL;
  for (UINT64 Value : Registers) {
    for (UINTN Byte = 0; Byte < 8; Byte++) {
      Hash = (Hash ^ ((Value >> (Byte * 8)) & 0xFF)) * 0x100000001B3ULL;
    }
  }
  return Hash;
}

UINTN ImageAt(UINT64 Address) {
  for (UINTN Id = 0; Id < kImageCount; Id++) {
    if (InImage((ImageId)Id, Address)) {
      return Id;
    }
  }
  return kNoImage;
}

void StartRun(UINTN Id) {
  mRunImage = Id;
  mRunTicks = 0;
  mStateCount = 0;
  mRunReported = false;
}

// True when this tick completes a loop by Limits.
bool LoopFound(const InterruptFrame &Frame, const Rule &Limits) {
  const UINTN Id = ImageAt(Frame.Rip);
  if (Id == kNoImage) {
    StartRun(kNoImage);
    return false;
  }
  if (Id != mRunImage) {
    StartRun(Id);
  }
  const UINT64 State = StateOf(Frame);
  bool Seen = false;
  for (UINT32 Index = 0; Index < mStateCount && !Seen; Index++) {
    Seen = mStates[Index] == State;
  }
  if (!Seen) {
    // One state more than a loop has: the processor is working. The run starts again here.
    if (mStateCount == Limits.States) {
      StartRun(Id);
    }
    mStates[mStateCount++] = State;
  }
  mRunTicks++;
  return mRunTicks >= Limits.Ticks;
}

}  // namespace

void WatchForHangs(StopHandler OnHang) {
  mOnHang = OnHang;
  mOnStop = nullptr;
  mTicks = 0;
  StartRun(kNoImage);
  ProgramPit(kPitChannel0Mode2, (UINT16)(kPitHz / (1000 / kTickMilliseconds)));
  PortWrite8(kSlaveMask, 0xFF);
  PortWrite8(kMasterMask, kOnlyIrq0);
  mArmed = true;
  mPaused = false;
  mLateTickExpected = false;
  ApicWrite(kApicLvtLint0, kLvtNmi);
}

void ExpectStop(StopHandler OnStop) {
  mOnStop = OnStop;
  mStopArmedAt = mTicks;
  StartRun(kNoImage);
}

void PauseHangDetector() {
  if (mArmed) {
    mPaused = true;
    ApicWrite(kApicLvtLint0, kLvtMasked);
  }
}

void ResumeHangDetector() {
  if (mArmed && mPaused) {
    mPaused = false;
    StartRun(kNoImage);
    ApicWrite(kApicLvtLint0, kLvtNmi);
  }
}

void StopHangDetector() {
  // Masked before disarmed, so that no tick finds the detector disarmed while it can still
  // raise one.
  ApicWrite(kApicLvtLint0, kLvtMasked);
  mLateTickExpected = mArmed;
  mArmed = false;
  mPaused = false;
  PortWrite8(kMasterMask, 0xFF);
  PortWrite8(kSlaveMask, 0xFF);
  ProgramPit(kPitChannel0Mode3, 0);
}

bool HangDetectorTick(const InterruptFrame &Frame) {
  if (!mArmed) {
    const bool Late = mLateTickExpected;
    mLateTickExpected = false;
    return Late;
  }
  // The poll acknowledges IRQ 0 without an INTA cycle (an NMI has none), so that the next
  // tick raises the 8259's output again. An NMI with nothing to poll is the second delivery
  // of a tick already handled.
  PortWrite8(kMasterCommand, kPollCommand);
  if ((PortRead8(kMasterCommand) & kPollPending) == 0) {
    return true;
  }
  PortWrite8(kMasterCommand, kEndOfInterrupt);
  mTicks++;
  const bool Stopping = mOnStop != nullptr;
  if (LoopFound(Frame, Stopping ? kStop : kHang)) {
    if (!Stopping && mOnHang == nullptr) {
      if (!mRunReported) {
        mRunReported = true;
        Log("watchdog: the processor keeps running the loop at 0x%llX (%s); a debugger holds the "
            "run, which goes on\n",
            Frame.Rip, DescribeAddress(Frame.Rip).Text);
      }
    } else {
      const StopHandler Handler = Stopping ? mOnStop : mOnHang;
      StopHangDetector();
      Log("watchdog: the processor keeps running the loop at 0x%llX (%s)\n", Frame.Rip,
          DescribeAddress(Frame.Rip).Text);
      Handler(StopReport{Frame.Rip, Frame.Rsp});
      FinishScenario();
    }
  }
  if (Stopping && mTicks - mStopArmedAt >= kStopDeadlineTicks) {
    StopHangDetector();
    Fatal("watchdog: no stop inside an image after %u ms (last at %s)",
          (mTicks - mStopArmedAt) * kTickMilliseconds, DescribeAddress(Frame.Rip).Text);
  }
  return true;
}

}  // namespace keru::platform
