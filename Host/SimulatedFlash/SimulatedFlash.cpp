// A NOR flash with the Intel command set, its power cuts and its failures.
#include <Host/SimulatedFlash/SimulatedFlash.h>

namespace keru::test {

namespace {

// Status bit that is set once the part has finished. The unpowered part reads as 0x00, so a
// missing ready bit is also how Program and Erase notice a power cut.
constexpr UINT8 kReady = 0x80;
constexpr UINT8 kEraseError = 0x20;
constexpr UINT8 kProgramError = 0x10;
constexpr UINT8 kLockError = 0x02;
// Covers the three error bits above and 0x08.
constexpr UINT8 kErrorBits = 0x3A;

SimulatedFlash &Part(void *Context) {
  return *static_cast<SimulatedFlash *>(Context);
}

UINT8 StatusAfterCommand(SimulatedFlash &Flash, UINT64 Offset) {
  return Flash.ReadCycle(Offset);
}

bool Read(void *Context, UINT64 Offset, void *Buffer, UINT64 Length) {
  SimulatedFlash &Flash = Part(Context);
  // Compares Length with the room left rather than adding it to Offset, as a huge Length could
  // make the sum wrap and pass. Offset equal to the size passes only with Length 0.
  if (Offset > Flash.Bytes().size() || Length > Flash.Bytes().size() - Offset) {
    return false;
  }
  auto *Out = static_cast<UINT8 *>(Buffer);
  for (UINT64 Index = 0; Index < Length; ++Index) {
    Out[Index] = Flash.ReadCycle(Offset + Index);
  }
  return true;
}

// One byte at a time, as the word-program command (0x40) takes it.
bool Program(void *Context, UINT64 Offset, const void *Data, UINT64 Length) {
  // Stops at the first failing byte; the bytes before it stay programmed.
  SimulatedFlash &Flash = Part(Context);
  if (Offset > Flash.Bytes().size() || Length > Flash.Bytes().size() - Offset) {
    return false;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  for (UINT64 Index = 0; Index < Length; ++Index) {
    Flash.WriteCycle(Offset + Index, 0x40);
    Flash.WriteCycle(Offset + Index, Bytes[Index]);
    // One read is enough because the model finishes the operation inside WriteCycle, which leaves
    // the part in status mode.
    const UINT8 Status = StatusAfterCommand(Flash, Offset + Index);
    if ((Status & kReady) == 0 || (Status & kErrorBits) != 0) {
      // Error bits stay set until 0x50 clears them, so without this the next good program would be
      // reported as failed. 0xFF then makes reads return contents again.
      Flash.WriteCycle(Offset, 0x50);
      Flash.WriteCycle(Offset, 0xFF);
      return false;
    }
  }
  // The read-back needs array mode; in status mode each read would return the status byte.
  Flash.WriteCycle(Offset, 0xFF);
  for (UINT64 Index = 0; Index < Length; ++Index) {
    // Catches data that needs a cleared bit set again: 0xF0 programmed over 0x0F leaves 0x00 with
    // no error bit.
    if (Flash.ReadCycle(Offset + Index) != Bytes[Index]) {
      return false;
    }
  }
  return true;
}

bool Erase(void *Context, UINT64 Offset) {
  SimulatedFlash &Flash = Part(Context);
  if (Offset >= Flash.Bytes().size()) {
    return false;
  }
  Flash.WriteCycle(Offset, 0x20);
  Flash.WriteCycle(Offset, 0xD0);
  const UINT8 Status = StatusAfterCommand(Flash, Offset);
  if ((Status & kReady) == 0 || (Status & kErrorBits) != 0) {
    Flash.WriteCycle(Offset, 0x50);
    Flash.WriteCycle(Offset, 0xFF);
    return false;
  }
  Flash.WriteCycle(Offset, 0xFF);
  return true;
}

}  // namespace

SimulatedFlash::SimulatedFlash(UINT64 Size, UINT32 BlockSize)
    : Contents(Size, 0xFF), Block(BlockSize) {}

FlashDevice SimulatedFlash::Device() {
  // The record points at this object, which must stay at the same address while the record is in
  // use.
  return {this, Contents.size(), Block, Read, Program, Erase};
}

UINT8 SimulatedFlash::ReadCycle(UINT64 Offset) const {
  if (Lost) {
    return 0x00;  // no power: the bus reads nothing useful
  }
  return Current == Mode::ReadArray ? Contents[Offset] : Status;
}

void SimulatedFlash::WriteCycle(UINT64 Offset, UINT8 Value) {
  if (Lost) {
    return;
  }
  // After a setup command the next cycle is its operand, whatever its value, so a data byte of
  // 0xFF is programmed and not taken as the read-array command.
  switch (Current) {
    case Mode::ProgramSetup:
      Current = Mode::ReadStatus;
      ProgramByte(Offset, Value);
      return;
    case Mode::EraseSetup:
      Current = Mode::ReadStatus;
      if (Value != 0xD0) {
        // Improper command sequence: both error bits, nothing erased.
        Status |= kEraseError | kProgramError;
        ++Errors;
        return;
      }
      EraseBlock(Offset);
      return;
    case Mode::ReadArray:
    case Mode::ReadStatus:
      break;
  }
  switch (Value) {
    case 0xFF:
      Current = Mode::ReadArray;
      break;
    case 0x70:
      Current = Mode::ReadStatus;
      break;
    case 0x50:
      // Clears the error bits but keeps the mode, so reads after it in status mode still give the
      // status.
      Status = kReady;
      break;
    case 0x40:
    case 0x10:
      Current = Mode::ProgramSetup;
      break;
    case 0x20:
      Current = Mode::EraseSetup;
      break;
    default:
      // An unknown command is counted and leaves mode and status as they were.
      ++Errors;
      break;
  }
}

bool SimulatedFlash::Step(bool *Torn) {
  ++StepCount;
  *Torn = false;
  // CutAt(3, ...) lets steps 1 and 2 through and cuts the third. A CutStep of 0 means no cut.
  if (CutStep != 0 && StepCount >= CutStep) {
    Lost = true;
    *Torn = CutTorn;
    return false;
  }
  return true;
}

void SimulatedFlash::ProgramByte(UINT64 Offset, UINT8 Value) {
  // Refused before Step and the failure counters, so a locked part uses up neither planned
  // failures nor steps.
  if (Locked) {
    Status |= kProgramError | kLockError;
    return;
  }
  // FailPrograms(2, 1) lets two programs through, fails the third and then has no effect. A
  // planned failure returns before Step, so it does not count towards a power cut.
  if (ProgramFailSkip > 0) {
    --ProgramFailSkip;
  } else if (ProgramFailCount > 0) {
    --ProgramFailCount;
    Status |= kProgramError;
    return;
  }
  bool Torn;
  if (!Step(&Torn)) {
    if (Torn) {
      // Half of the bits that were to be cleared are.
      const UINT8 Clearing = Contents[Offset] & static_cast<UINT8>(~Value);
      UINT8 Half = 0;
      for (UINT32 Bit = 0, Seen = 0; Bit < 8; ++Bit) {
        if ((Clearing >> Bit) & 1) {
          // Takes every other clearing bit, beginning with the lowest. Programming 0x0F over 0xFF
          // has bits 4 to 7 to clear; bits 4 and 6 go, leaving 0xAF. A single clearing bit is
          // cleared completely.
          if (Seen++ % 2 == 0) {
            Half |= static_cast<UINT8>(1u << Bit);
          }
        }
      }
      Contents[Offset] &= static_cast<UINT8>(~Half);
    }
    return;
  }
  Contents[Offset] &= Value;
}

void SimulatedFlash::EraseBlock(UINT64 Offset) {
  if (Locked) {
    Status |= kEraseError | kLockError;
    return;
  }
  if (EraseFailSkip > 0) {
    --EraseFailSkip;
  } else if (EraseFailCount > 0) {
    --EraseFailCount;
    Status |= kEraseError;
    return;
  }
  // Rounds down to the block start: with 4096-byte blocks, offset 5000 erases from 4096.
  const UINT64 Base = Offset - Offset % Block;
  bool Torn;
  const bool Whole = Step(&Torn);
  if (!Whole && !Torn) {
    return;
  }
  // A torn erase still sets the first half of the block to 0xFF and leaves the second half with
  // its old bytes.
  const UINT64 Length = Whole ? Block : Block / 2;
  for (UINT64 Index = 0; Index < Length; ++Index) {
    Contents[Base + Index] = 0xFF;
  }
}

void SimulatedFlash::CutAt(UINT64 StepNumber, bool Torn) {
  // Restarts the count, so StepNumber is relative to this call. Power that is already lost stays
  // lost until PowerOn.
  StepCount = 0;
  CutStep = StepNumber;
  CutTorn = Torn;
}

void SimulatedFlash::PowerOn() {
  // Drops the planned cut along with the command state, so the next boot runs uncut. Contents, the
  // lock, planned failures and the sequence error count are kept.
  StepCount = 0;
  Lost = false;
  CutStep = 0;
  Current = Mode::ReadArray;
  Status = kReady;
}

void SimulatedFlash::FailPrograms(UINT64 Skip, UINT64 Count) {
  ProgramFailSkip = Skip;
  ProgramFailCount = Count;
}

void SimulatedFlash::FailErases(UINT64 Skip, UINT64 Count) {
  EraseFailSkip = Skip;
  EraseFailCount = Count;
}

}  // namespace keru::test
