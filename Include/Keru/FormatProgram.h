// Formats read when the image is compiled. Every format of this system is a literal, so its
// parse need not wait for run time: kProgram<"..."> is the format turned into a program of
// literal runs, whose line breaks already stand as they leave (CR LF), and directives, whose
// flags, width and precision are already read. Each directive names the routine that emits
// it, so an image carries the emission of just the conversions its formats use, and literal
// text costs one copy per run. The programs emit exactly what the run-time engine
// (FormatToBuffer) emits for the same format and values: the directive parse is one source for
// both, general directives go through the engine's own emission steps, and the lean routines
// of plain ones are held to the engine's output by FormatProgramTest.
//
// A program is a byte code: 0 ends it; 1 to 127 is a literal run of that many characters,
// which follow; 0x80 + N is a directive emitted by the N-th routine of the program's own
// table, which stands just before the code (8 bytes an entry, the first routine last), and
// the bytes that the routine reads follow. A routine of a general directive reads its 8 bytes
// of kDirectiveBytes; a plain one (no flag, width or precision) reads less or nothing.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::format {

// Directive state: one bit per flag. The flag characters ' ', '+', ',', '-' and '.' all lie
// within 0x20 to 0x2E, so each one's bit is its distance from the blank, and the parser turns
// a flag character into its bit with one shift. The other flags take bits that no flag
// character maps to.
enum DirectiveFlag : UINT16 {
  kBlankFlag = 1u << (' ' - ' '),
  kZeroFlag = 1u << 1,
  kLongFlag = 1u << 2,
  kWidthGiven = 1u << 3,
  // Not a format character: set by the one signed conversion, %d.
  kSigned = 1u << 4,
  kSignFlag = 1u << ('+' - ' '),
  kGrouping = 1u << (',' - ' '),
  kLeftJustify = 1u << ('-' - ' '),
  kPrecisionGiven = 1u << ('.' - ' '),
};
inline constexpr UINT32 kFlagCharacters =
    kBlankFlag | kSignFlag | kGrouping | kLeftJustify | kPrecisionGiven;

struct Directive {
  UINT32 Flags;
  UINTN FieldWidth;
  UINTN Precision;
  // The conversion character; 0 when the format ends inside the directive.
  CHAR8 Conversion;
};

// The numeric conversions: the base, and what each does to the directive's flags before
// its value is read. Hexadecimal ignores grouping, %X always zero-fills, and %p is %X of the
// whole 64-bit slot without a blank or sign prefix.
struct NumberConversion {
  CHAR8 Character;
  UINT8 Base;
  UINT16 Set;
  UINT16 Clear;
};
inline constexpr NumberConversion kNumberConversions[] = {
    {'x', 16, 0, kGrouping},
    {'d', 10, kSigned, 0},
    {'u', 10, 0, kSignFlag},
    {'X', 16, kZeroFlag, kGrouping},
    {'p', 16, kZeroFlag | kLongFlag, kGrouping | kBlankFlag | kSignFlag},
};

// Reads the directive whose '%' stands at Format; a '*' width or precision is TakeStar(),
// the next argument slot at run time. Returns the character after the conversion, or the
// terminator when the format ends inside the directive (then only the width's blanks remain
// to be written).
template <typename StarTaker>
constexpr const CHAR8 *ParseDirective(const CHAR8 *Format, StarTaker &&TakeStar,
                                      Directive &Parsed) {
  UINT32 Flags = 0;
  UINTN FieldWidth = 0;
  UINTN Precision = 1;
  CHAR8 Conversion;
  for (;;) {
    Conversion = *++Format;
    if (Conversion == 'L' || Conversion == 'l') {
      Flags |= kLongFlag;
      continue;
    }
    // Every other flag, '*' and the digits lie within the blank to '9'.
    if (Conversion < ' ' || Conversion > '9') {
      break;
    }
    UINTN Number = 0;
    if (Conversion >= '0') {
      if (Conversion == '0' && (Flags & kPrecisionGiven) == 0) {
        Flags |= kZeroFlag;
      }
      for (; *Format >= '0' && *Format <= '9'; ++Format) {
        Number = Number * 10 + static_cast<UINTN>(*Format - '0');
      }
      --Format;
    } else if (Conversion == '*') {
      Number = TakeStar();
    } else {
      const UINT32 Flag = (1u << (Conversion - ' ')) & kFlagCharacters;
      if (Flag == 0) {
        break;
      }
      Flags |= Flag;
      continue;
    }
    if ((Flags & kPrecisionGiven) != 0) {
      Precision = Number;
    } else {
      FieldWidth = Number;
      Flags |= kWidthGiven;
    }
  }
  if (Conversion == 0) {
    Precision = 0;
  } else {
    ++Format;
  }
  Parsed = {Flags, FieldWidth, Precision, Conversion};
  return Format;
}

// The state of one program run, private to the engine.
struct ProgramRun;
using Emitter = const UINT8 *(*)(ProgramRun &Run, const UINT8 *Code);

// The emission routines a program may name. General ones read kDirectiveBytes: flags (2
// bytes), width (2), precision (2), the '*' slots (1: their count in bits 0-1, which of them
// is the width in bits 2-3 and the precision in bits 4-5, each as index + 1) and the
// conversion character; a line break stands as '\n' for CR LF and '\r' for a lone CR.
const UINT8 *EmitText(ProgramRun &Run, const UINT8 *Code);
const UINT8 *EmitNumber(ProgramRun &Run, const UINT8 *Code);
const UINT8 *EmitGuid(ProgramRun &Run, const UINT8 *Code);
const UINT8 *EmitTime(ProgramRun &Run, const UINT8 *Code);
const UINT8 *EmitStatus(ProgramRun &Run, const UINT8 *Code);
// Without flags, width or precision %a, %s (and %S), %g and %r read no bytes. A number whose only
// flags are the long flag and a zero or blank fill to a width of at most 255 reads three: its flags
// with the conversion's own applied (kLongFlag, kZeroFlag, kWidthGiven, kSigned), its base and its
// width.
const UINT8 *EmitPlainText(ProgramRun &Run, const UINT8 *Code);
const UINT8 *EmitPlainWideText(ProgramRun &Run, const UINT8 *Code);
const UINT8 *EmitPlainGuid(ProgramRun &Run, const UINT8 *Code);
const UINT8 *EmitPlainStatus(ProgramRun &Run, const UINT8 *Code);
const UINT8 *EmitPlainNumber(ProgramRun &Run, const UINT8 *Code);

// The routines by number, as the compiler picks them.
enum class Routine : UINT8 {
  Text,
  Number,
  Guid,
  Time,
  Status,
  PlainText,
  PlainWideText,
  PlainGuid,
  PlainStatus,
  PlainNumber,
};

consteval Emitter RoutineOf(Routine Kind) {
  switch (Kind) {
    case Routine::Text:
      return &EmitText;
    case Routine::Number:
      return &EmitNumber;
    case Routine::Guid:
      return &EmitGuid;
    case Routine::Time:
      return &EmitTime;
    case Routine::Status:
      return &EmitStatus;
    case Routine::PlainText:
      return &EmitPlainText;
    case Routine::PlainWideText:
      return &EmitPlainWideText;
    case Routine::PlainGuid:
      return &EmitPlainGuid;
    case Routine::PlainStatus:
      return &EmitPlainStatus;
    case Routine::PlainNumber:
      return &EmitPlainNumber;
  }
  return nullptr;
}

inline constexpr UINTN kDirectiveBytes = 8;
inline constexpr UINT8 kLongestRun = 0x7F;
inline constexpr UINT8 kFirstDirective = 0x80;

template <UINTN N>
struct FormatText {
  CHAR8 Text[N] = {};
  consteval FormatText(const CHAR8 (&Format)[N]) {
    for (UINTN Index = 0; Index < N; ++Index) {
      Text[Index] = Format[Index];
    }
  }
};

// Called where a format cannot be compiled: it is no constant expression, so the compiler
// stops at the call and shows the reason.
void FormatNotCompiled(const CHAR8 *Reason);

// What a directive's '*' slots return while the format is compiled: a mark with the slot's
// index. A digit run may spell any value, the mark's included, so the compiler reads each
// directive twice, with two marks: a width or precision that differs between the readings
// is a '*' slot, one that does not is written in the format.
inline constexpr UINTN kStarMark = UINTN{1} << 40;
inline constexpr UINTN kOtherStarMark = UINTN{1} << 41;
inline constexpr UINTN kMostStars = 3;
inline constexpr UINTN kLargestFixedNumber = 0xFFFF;

// One directive as the compiler reads it: its emission routine and the bytes it reads.
struct CompiledDirective {
  Routine Kind;
  UINT8 Bytes[kDirectiveBytes];
  UINT8 ByteCount;
  const CHAR8 *Next;
};

// The numeric conversion of Conversion; its Character is 0 for a conversion that is none.
consteval NumberConversion NumberConversionAt(CHAR8 Conversion) {
  for (const NumberConversion &Entry : kNumberConversions) {
    if (Entry.Character == Conversion) {
      return Entry;
    }
  }
  return {0, 0, 0, 0};
}

inline constexpr UINTN kWidestPlainNumber = 0xFF;
inline constexpr UINT32 kPlainNumberFlags = kLongFlag | kZeroFlag | kWidthGiven | kSigned;

// The directive at Format as ParseDirective reads it, its '*' slots returning Mark plus
// their index; Stars counts them.
consteval const CHAR8 *ReadWithStarMark(const CHAR8 *Format, UINTN Mark, UINTN &Stars,
                                        Directive &Parsed) {
  Stars = 0;
  return ParseDirective(
      Format, [Mark, &Stars] { return Mark + Stars++; }, Parsed);
}

consteval CompiledDirective CompileDirective(const CHAR8 *Format) {
  UINTN Stars = 0;
  Directive Parsed{};
  Directive Other{};
  const CHAR8 *Next = ReadWithStarMark(Format, kStarMark, Stars, Parsed);
  ReadWithStarMark(Format, kOtherStarMark, Stars, Other);
  CHAR8 Conversion = Parsed.Conversion;
  if (Conversion == '\n' || Conversion == '\r') {
    // As in literal text: either order of a CR LF pair is one break.
    if (*Next == (Conversion ^ ('\n' ^ '\r'))) {
      ++Next;
      Conversion = '\n';
    }
  }
  if (Stars > kMostStars) {
    FormatNotCompiled("a directive takes at most three '*' slots");
  }
  UINT8 StarByte = static_cast<UINT8>(Stars);
  if (Parsed.FieldWidth != Other.FieldWidth) {
    StarByte |= static_cast<UINT8>((Parsed.FieldWidth - kStarMark + 1) << 2);
    Parsed.FieldWidth = 0;
  }
  if (Parsed.Precision != Other.Precision) {
    StarByte |= static_cast<UINT8>((Parsed.Precision - kStarMark + 1) << 4);
    Parsed.Precision = 0;
  }
  // Every number written in the format, whatever its digits spell, must fit the two bytes
  // that hold it.
  if (Parsed.FieldWidth > kLargestFixedNumber || Parsed.Precision > kLargestFixedNumber) {
    FormatNotCompiled("a width or precision in a format is at most 65535");
  }
  CompiledDirective Out{Routine::Text, {}, 0, Next};
  const NumberConversion Numeric = NumberConversionAt(Conversion);
  const BOOLEAN IsNumber = Numeric.Character != 0;
  if (Stars == 0 && Parsed.Flags == 0) {
    const BOOLEAN Wide = Conversion == 's' || Conversion == 'S';
    if (Conversion == 'a' || Wide || Conversion == 'g' || Conversion == 'r') {
      Out.Kind = Conversion == 'a'   ? Routine::PlainText
                 : Wide              ? Routine::PlainWideText
                 : Conversion == 'g' ? Routine::PlainGuid
                                     : Routine::PlainStatus;
      return Out;
    }
  }
  if (IsNumber) {
    const UINT32 Flags = (Parsed.Flags & ~UINT32{Numeric.Clear}) | Numeric.Set;
    if (Stars == 0 && (Flags & ~kPlainNumberFlags) == 0 &&
        Parsed.FieldWidth <= kWidestPlainNumber) {
      Out.Kind = Routine::PlainNumber;
      Out.Bytes[0] = static_cast<UINT8>(Flags);
      Out.Bytes[1] = Numeric.Base;
      Out.Bytes[2] = static_cast<UINT8>(Parsed.FieldWidth);
      Out.ByteCount = 3;
      return Out;
    }
  }
  Out.Kind = IsNumber            ? Routine::Number
             : Conversion == 'g' ? Routine::Guid
             : Conversion == 't' ? Routine::Time
             : Conversion == 'r' ? Routine::Status
                                 : Routine::Text;
  const UINTN Values[] = {Parsed.Flags, Parsed.FieldWidth, Parsed.Precision};
  for (UINTN Index = 0; Index < 3; ++Index) {
    Out.Bytes[2 * Index] = static_cast<UINT8>(Values[Index]);
    Out.Bytes[2 * Index + 1] = static_cast<UINT8>(Values[Index] >> 8);
  }
  Out.Bytes[6] = StarByte;
  Out.Bytes[7] = static_cast<UINT8>(Conversion);
  Out.ByteCount = kDirectiveBytes;
  return Out;
}

// The program of a format: its routines (first routine last), then its code.
template <UINTN Routines, UINTN CodeBytes>
struct Program {
  Emitter Table[Routines];
  UINT8 Code[CodeBytes];
};
template <UINTN CodeBytes>
struct Program<0, CodeBytes> {
  UINT8 Code[CodeBytes];
};

struct ProgramSize {
  UINTN Routines;
  UINTN CodeBytes;
};

// Compiles Format, writing the program when Table and Code are given (else only measuring).
consteval ProgramSize CompileFormat(const CHAR8 *Format, Emitter *Table, UINT8 *Code) {
  Routine Used[16] = {};
  UINTN Routines = 0;
  UINTN At = 0;
  CHAR8 Run[kLongestRun] = {};
  UINTN RunLength = 0;
  auto Flush = [&] {
    if (RunLength != 0) {
      if (Code != nullptr) {
        Code[At] = static_cast<UINT8>(RunLength);
        for (UINTN Index = 0; Index < RunLength; ++Index) {
          Code[At + 1 + Index] = static_cast<UINT8>(Run[Index]);
        }
      }
      At += 1 + RunLength;
      RunLength = 0;
    }
  };
  auto Literal = [&](CHAR8 Character) {
    if (RunLength == kLongestRun) {
      Flush();
    }
    Run[RunLength++] = Character;
  };
  while (*Format != 0) {
    const CHAR8 Character = *Format;
    if (Character == '\n' || Character == '\r') {
      const BOOLEAN Pair = Format[1] == (Character ^ ('\n' ^ '\r'));
      Format += Pair ? 2 : 1;
      Literal('\r');
      if (Pair || Character == '\n') {
        Literal('\n');
      }
      continue;
    }
    if (Character != '%') {
      Literal(Character);
      ++Format;
      continue;
    }
    const CompiledDirective Compiled = CompileDirective(Format);
    Flush();
    UINTN Index = 0;
    while (Index < Routines && Used[Index] != Compiled.Kind) {
      ++Index;
    }
    if (Index == Routines) {
      if (Routines == 16) {
        FormatNotCompiled("a format names at most 16 emission routines");
      }
      Used[Routines++] = Compiled.Kind;
    }
    if (Code != nullptr) {
      Code[At] = static_cast<UINT8>(kFirstDirective + Index);
      for (UINTN Byte = 0; Byte < Compiled.ByteCount; ++Byte) {
        Code[At + 1 + Byte] = Compiled.Bytes[Byte];
      }
    }
    At += 1 + Compiled.ByteCount;
    Format = Compiled.Next;
  }
  Flush();
  if (Code != nullptr) {
    Code[At] = 0;
    for (UINTN Index = 0; Index < Routines; ++Index) {
      Table[Routines - 1 - Index] = RoutineOf(Used[Index]);
    }
  }
  return {Routines, At + 1};
}

// The longest format the engine accepts (the limit of ASCII strings).
inline constexpr UINTN kLongestFormat = 1000000;

template <FormatText Format>
consteval auto BuildProgram() {
  static_assert(sizeof(Format.Text) - 1 <= kLongestFormat,
                "format longer than 1,000,000 characters");
  constexpr ProgramSize Size = CompileFormat(Format.Text, nullptr, nullptr);
  Program<Size.Routines, Size.CodeBytes> Built{};
  if constexpr (Size.Routines == 0) {
    Emitter *NoTable = nullptr;
    CompileFormat(Format.Text, NoTable, Built.Code);
  } else {
    CompileFormat(Format.Text, Built.Table, Built.Code);
  }
  return Built;
}

template <FormatText Format>
inline constexpr auto kProgram = BuildProgram<Format>();

// An argument as the 64-bit slot that the formatter reads it from.
template <typename Value>
inline UINT64 Slot(Value Argument) {
  return static_cast<UINT64>(Argument);
}
template <typename Pointee>
inline UINT64 Slot(Pointee *Argument) {
  return reinterpret_cast<UINTN>(Argument);
}
inline UINT64 Slot(decltype(nullptr)) {
  return 0;
}

}  // namespace keru::format
