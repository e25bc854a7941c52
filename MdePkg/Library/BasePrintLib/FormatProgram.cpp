// The run of a compiled format (Keru/FormatProgram.h): literal runs are copied, and each
// directive goes to the routine its program names. The routines are the engine's own steps
// (FormatBody.h and the headers beside it) for one class of conversion each, so that an image
// links the emission of just the conversions its formats use.
#include <Keru/FormatProgram.h>
#include <Library/PrintLib.h>

#include "FormatBody.h"
#include "FormatDirective.h"
#include "FormatTexts.h"

using keru::format::kDirectiveBytes;
using keru::format::kFirstDirective;

struct keru::format::ProgramRun {
  Output Out;
  // The argument slot that the next value comes from.
  const UINT64 *Slot;
};

namespace {

using keru::format::ProgramRun;

// The directive that a general routine's bytes describe, its '*' slots taken.
Directive ReadDirective(ProgramRun &Run, const UINT8 *Code) {
  Directive Parsed{static_cast<UINT32>(Code[0] | Code[1] << 8),
                   static_cast<UINTN>(Code[2] | Code[3] << 8),
                   static_cast<UINTN>(Code[4] | Code[5] << 8), static_cast<CHAR8>(Code[7])};
  const UINTN Stars = Code[6];
  for (UINTN Star = 1; Star <= (Stars & 3); ++Star) {
    const UINT64 Value = *Run.Slot++;
    if (Star == ((Stars >> 2) & 3)) {
      Parsed.FieldWidth = Value;
    }
    if (Star == ((Stars >> 4) & 3)) {
      Parsed.Precision = Value;
    }
  }
  return Parsed;
}

const UINT8 *NextArgumentText(ProgramRun &Run) {
  return reinterpret_cast<const UINT8 *>(*Run.Slot++);
}

// A text body under the directive's width and precision.
void EmitTextItem(Output &Out, Directive &Parsed, Body &Item) {
  FinishText(Parsed, Item);
  Emit(Out, Parsed, Item);
}

[[gnu::noinline]] void EmitNumberValue(Output &Out, Directive Parsed, UINT64 Value) {
  CHAR8 Digits[kScratchCharacters];
  Body Item{nullptr, 1, ~UINTN{0}, 0, 0, NumberConversionOf(Parsed.Conversion)};
  NumberBody(*Item.Numeric, Parsed, Value, &Digits[kScratchCharacters - 1], Item);
  Emit(Out, Parsed, Item);
}

// The digits of Value in Base, most significant first, ending at End; returns the first.
CHAR8 *DigitsOf(UINT64 Value, UINT32 Base, CHAR8 *End) {
  do {
    *--End = kDigits[Value % Base];
    Value /= Base;
  } while (Value != 0);
  return End;
}

// An ASCII text up to its terminator, while it fits.
void CopyText(Output &Out, const UINT8 *Text) {
  const UINTN Fits = Out.Room();
  UINTN Length = 0;
  while (Length < Fits && Text[Length] != 0) {
    ++Length;
  }
  Out.CopyLiteral(Text, Length);
}

// A status without a name prints as its low 32 bits in eight hexadecimal digits (%08X).
constexpr UINTN kUnnamedStatusDigits = 8;

// The text of a %r status: its name, or its digits in Scratch.
const UINT8 *StatusText(EFI_STATUS Status, CHAR8 *Scratch) {
  const CHAR8 *Name = StatusName(Status);
  if (Name != nullptr) {
    return Bytes(Name);
  }
  CHAR8 *const End = Scratch + kUnnamedStatusDigits;
  *End = 0;
  CHAR8 *Digit = DigitsOf(static_cast<UINT32>(Status), 16, End);
  while (Digit != Scratch) {
    *--Digit = '0';
  }
  return Bytes(Scratch);
}

void RunProgram(ProgramRun &Run, const UINT8 *Program) {
  const UINT8 *Code = Program;
  for (;;) {
    const UINT8 Operation = *Code++;
    if (Operation == 0) {
      return;
    }
    if (Operation < kFirstDirective) {
      Run.Out.CopyLiteral(Code, Operation);
      Code += Operation;
      continue;
    }
    // The program's routine table stands just before its code, the first routine last.
    keru::format::Emitter Routine;
    __builtin_memcpy(&Routine, Program - sizeof(Routine) * (Operation - kFirstDirective + 1),
                     sizeof(Routine));
    Code = Routine(Run, Code);
  }
}

}  // namespace

const UINT8 *keru::format::EmitText(ProgramRun &Run, const UINT8 *Code) {
  Directive Parsed = ReadDirective(Run, Code);
  const CHAR8 Conversion = Parsed.Conversion;
  // By default the conversion character itself (%%, an unknown conversion, or nothing at the
  // end of the format).
  CHAR16 Single[2] = {static_cast<UINT8>(Conversion), 0};
  Body Item{Bytes(Single), 2, ~UINTN{0}, 0, 0, nullptr};
  if (Conversion == 'a' || Conversion == 's' || Conversion == 'S') {
    ArgumentText(Parsed, NextArgumentText(Run), Conversion == 'a' ? 1 : 2, Item);
  } else if (Conversion == 'c') {
    Single[0] = static_cast<CHAR16>(*Run.Slot++);
  } else if (Conversion == '\n' || Conversion == '\r') {
    Item.Text = Bytes(Conversion == '\n' ? "\r\n" : "\r");
    Item.TextSize = 1;
  }
  EmitTextItem(Run.Out, Parsed, Item);
  return Code + kDirectiveBytes;
}

const UINT8 *keru::format::EmitNumber(ProgramRun &Run, const UINT8 *Code) {
  const Directive Parsed = ReadDirective(Run, Code);
  EmitNumberValue(Run.Out, Parsed, *Run.Slot++);
  return Code + kDirectiveBytes;
}

const UINT8 *keru::format::EmitGuid(ProgramRun &Run, const UINT8 *Code) {
  Directive Parsed = ReadDirective(Run, Code);
  // A GUID may stand at any address, so it is read byte by byte.
  const UINT8 *Guid = NextArgumentText(Run);
  CHAR8 Scratch[kScratchCharacters];
  Body Item{Bytes("<null guid>"), 1, ~UINTN{0}, 0, 0, nullptr};
  if (Guid != nullptr) {
    FormatGuid(Scratch, Guid);
    Item.Text = Bytes(Scratch);
  }
  EmitTextItem(Run.Out, Parsed, Item);
  return Code + kDirectiveBytes;
}

const UINT8 *keru::format::EmitTime(ProgramRun &Run, const UINT8 *Code) {
  Directive Parsed = ReadDirective(Run, Code);
  const auto *Time = reinterpret_cast<const EFI_TIME *>(*Run.Slot++);
  CHAR8 Scratch[kScratchCharacters];
  Body Item{Bytes("<null time>"), 1, ~UINTN{0}, 0, 0, nullptr};
  if (Time != nullptr) {
    UINT64 Slots[5];
    TimeSlots(*Time, Slots);
    UINT8 *const Start = reinterpret_cast<UINT8 *>(Scratch);
    ProgramRun Nested{{Start, Start + kScratchCharacters - 1, 0}, Slots};
    RunProgram(Nested, kProgram<kTimeFormat>.Code);
    Nested.Out.Terminate();
    Item.Text = Start;
  }
  EmitTextItem(Run.Out, Parsed, Item);
  return Code + kDirectiveBytes;
}

const UINT8 *keru::format::EmitStatus(ProgramRun &Run, const UINT8 *Code) {
  Directive Parsed = ReadDirective(Run, Code);
  CHAR8 Scratch[kScratchCharacters];
  Body Item{StatusText(*Run.Slot++, Scratch), 1, ~UINTN{0}, 0, 0, nullptr};
  EmitTextItem(Run.Out, Parsed, Item);
  return Code + kDirectiveBytes;
}

// Without flags, width or precision a text directive writes the whole text, and %a of a
// null pointer its fixed text.
const UINT8 *keru::format::EmitPlainText(ProgramRun &Run, const UINT8 *Code) {
  const UINT8 *Text = NextArgumentText(Run);
  CopyText(Run.Out, Text != nullptr ? Text : Bytes("<null string>"));
  return Code;
}

const UINT8 *keru::format::EmitPlainWideText(ProgramRun &Run, const UINT8 *Code) {
  const UINT8 *Text = NextArgumentText(Run);
  if (Text == nullptr) {
    CopyText(Run.Out, Bytes("<null string>"));
    return Code;
  }
  // UTF-16 units need not be aligned; ASCII output keeps their low bytes.
  Output &Out = Run.Out;
  for (; Out.Cursor < Out.End; Text += 2) {
    const UINT16 Character = ReadCharacter(Text, 2);
    if (Character == 0) {
      break;
    }
    Out.Put(Out.Cursor, Character);
    Out.Cursor += UINTN{1} << Out.Shift;
  }
  return Code;
}

const UINT8 *keru::format::EmitPlainGuid(ProgramRun &Run, const UINT8 *Code) {
  const UINT8 *Guid = NextArgumentText(Run);
  if (Guid == nullptr) {
    CopyText(Run.Out, Bytes("<null guid>"));
    return Code;
  }
  CHAR8 Scratch[kScratchCharacters];
  FormatGuid(Scratch, Guid);
  CopyText(Run.Out, Bytes(Scratch));
  return Code;
}

const UINT8 *keru::format::EmitPlainStatus(ProgramRun &Run, const UINT8 *Code) {
  CHAR8 Scratch[kScratchCharacters];
  CopyText(Run.Out, StatusText(*Run.Slot++, Scratch));
  return Code;
}

// A number with at most a fill to its width: the blanks, or the sign and then the zeros,
// and the digits.
const UINT8 *keru::format::EmitPlainNumber(ProgramRun &Run, const UINT8 *Code) {
  const UINT32 Flags = Code[0];
  UINT64 Value = *Run.Slot++;
  if ((Flags & kLongFlag) == 0) {
    Value = (Flags & kSigned) != 0
                ? static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Value)))
                : static_cast<UINT32>(Value);
  }
  const BOOLEAN Negative = (Flags & kSigned) != 0 && static_cast<INT64>(Value) < 0;
  if (Negative) {
    Value = 0 - Value;
  }
  CHAR8 Digits[kScratchCharacters];
  CHAR8 *const End = &Digits[kScratchCharacters];
  CHAR8 *First = DigitsOf(Value, Code[1], End);
  if (Negative) {
    *--First = '-';
  }
  UINTN Count = static_cast<UINTN>(End - First);
  const INTN Padding = (Flags & kWidthGiven) != 0 ? static_cast<INTN>(Code[2] - Count) : 0;
  Output &Out = Run.Out;
  const BOOLEAN Zeros = (Flags & kZeroFlag) != 0;
  if (Zeros && Negative) {
    Out.CopyLiteral(Bytes(First), 1);
    ++First;
    --Count;
  }
  Out.Fill(Padding, Zeros ? '0' : ' ');
  Out.CopyLiteral(Bytes(First), Count);
  return Code + 3;
}

UINTN RunFormatProgram(void *Buffer, UINTN BufferSize, OutputEncoding Encoding,
                       const UINT8 *Program, const UINT64 *Slots) {
  UINT8 *const Start = static_cast<UINT8 *>(Buffer);
  ProgramRun Run{OutputTo(Buffer, BufferSize, Encoding != OutputEncoding::Ascii), Slots};
  RunProgram(Run, Program);
  Run.Out.Terminate();
  return static_cast<UINTN>(Run.Out.Cursor - Start) >> Run.Out.Shift;
}
