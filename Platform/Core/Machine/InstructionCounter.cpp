// The single-step instruction counter (InstructionCounter.h).
#include "Machine/InstructionCounter.h"

#include "Machine/Console.h"
#include "Machine/HangDetector.h"

extern "C" void TrapFlagOn();
extern "C" void TrapFlagOff();

namespace keru::platform {
namespace {

struct Range {
  UINT64 Start;
  UINT64 End;
};

constinit bool mCounting = false;
constinit Range mRanges[kMaxCountedImages] = {};
constinit UINTN mRangeCount = 0;
constinit UINT64 mCount = 0;
constinit UINT64 mLastRip = 0;

// Whether the instruction at Code is a string instruction with a REP, REPE or REPNE
// prefix: legacy prefixes in any order, an optional REX prefix, then one of the string
// opcodes INS, OUTS, MOVS, CMPS, STOS, LODS, SCAS (Intel SDM Vol. 2A, 2.1.1).
bool RepeatedString(const UINT8 *Code) {
  bool Repeat = false;
  UINTN Index = 0;
  for (; Index < 14; Index++) {
    const UINT8 Byte = Code[Index];
    if (Byte == 0xF2 || Byte == 0xF3) {
      Repeat = true;
    } else if (!(Byte == 0x66 || Byte == 0x67 || Byte == 0xF0 || Byte == 0x2E || Byte == 0x36 ||
                 Byte == 0x3E || Byte == 0x26 || Byte == 0x64 || Byte == 0x65)) {
      break;
    }
  }
  if ((Code[Index] & 0xF0) == 0x40) {
    Index++;
  }
  const UINT8 Opcode = Code[Index];
  return Repeat && ((Opcode >= 0x6C && Opcode <= 0x6F) || (Opcode >= 0xA4 && Opcode <= 0xA7) ||
                    (Opcode >= 0xAA && Opcode <= 0xAF));
}

}  // namespace

void StartCounting(const ImageId *Ids, UINTN Count) {
  if (Count > kMaxCountedImages) {
    Fatal("the counter measures at most %u images at once", (UINT32)kMaxCountedImages);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const ImageRecord &Record = Image(Ids[Index]);
    if (!Record.Loaded) {
      Fatal("counting instructions in %s, which is not loaded", Record.Name);
    }
    mRanges[Index] = Range{Record.Image.Base, Record.Image.Base + Record.Image.Size};
  }
  mRangeCount = Count;
  mCount = 0;
  mLastRip = 0;
  mCounting = true;
  PauseHangDetector();
  TrapFlagOn();
}

UINT64 StopCounting() {
  TrapFlagOff();
  mCounting = false;
  ResumeHangDetector();
  return mCount;
}

bool CountingTrap(const InterruptFrame &Frame) {
  if (!mCounting) {
    return false;
  }
  const UINT64 Rip = Frame.Rip;
  for (UINTN Index = 0; Index < mRangeCount; Index++) {
    if (Rip >= mRanges[Index].Start && Rip < mRanges[Index].End) {
      // A repeated string instruction that has not finished traps again at its own address.
      if (!(Rip == mLastRip && RepeatedString((const UINT8 *)Rip))) {
        mCount++;
      }
      break;
    }
  }
  mLastRip = Rip;
  return true;
}

void ReportCount(const char *Name, UINT64 Instructions) {
  Log("COUNT %s %llu\n", Name, Instructions);
}

}  // namespace keru::platform
