// The formatting engine behind FormatAscii, FormatAsciiList and FormatUtf16.
//
// One pass over the format. Every directive and every literal character ends in the same
// emission: left padding, prefix and zero or blank fill, body, right padding. Each write goes
// through FillOutput, which stops at the end marker, so the output never overruns the buffer
// and the last character position always stays free for the terminator.
//
// Every image carries this engine and the PEI images have little room, so it is written for
// size: one out-of-line emission routine, the directive flags in one bit set filled from a
// table, every body read forwards as 8-bit or 16-bit characters (digits are produced from the
// end of the scratch buffer backwards), one nested call for %g, %t and %r, and the status
// names packed into one string.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

namespace {

// The digits of one number, or the nested %g/%t/%r text.
constexpr UINTN kScratchCharacters = 38;

constexpr CHAR8 kDigits[] = "0123456789ABCDEF";

// The %r names one after another, each ended by its zero byte: index 0 is success, 1 to 5
// the warnings, 6 to 38 errors 1 to 33. Packed, the table needs no pointers and therefore
// no relocations.
constexpr CHAR8 StatusNameTable[] =
    "Success\0"                   // 0
    "Warning Unknown Glyph\0"     // warning 1
    "Warning Delete Failure\0"    // warning 2
    "Warning Write Failure\0"     // warning 3
    "Warning Buffer Too Small\0"  // warning 4
    "Warning Stale Data\0"        // warning 5
    "Load Error\0"                // error 1
    "Invalid Parameter\0"         // error 2
    "Unsupported\0"               // error 3
    "Bad Buffer Size\0"           // error 4
    "Buffer Too Small\0"          // error 5
    "Not Ready\0"                 // error 6
    "Device Error\0"              // error 7
    "Write Protected\0"           // error 8
    "Out of Resources\0"          // error 9
    "Volume Corrupt\0"            // error 10
    "Volume Full\0"               // error 11
    "No Media\0"                  // error 12
    "Media changed\0"             // error 13
    "Not Found\0"                 // error 14
    "Access Denied\0"             // error 15
    "No Response\0"               // error 16
    "No mapping\0"                // error 17
    "Time out\0"                  // error 18
    "Not started\0"               // error 19
    "Already started\0"           // error 20
    "Aborted\0"                   // error 21
    "ICMP Error\0"                // error 22
    "TFTP Error\0"                // error 23
    "Protocol Error\0"            // error 24
    "Incompatible Version\0"      // error 25
    "Security Violation\0"        // error 26
    "CRC Error\0"                 // error 27
    "End of Media\0"              // error 28
    "Reserved (29)\0"             // error 29
    "Reserved (30)\0"             // error 30
    "End of File\0"               // error 31
    "Invalid Language\0"          // error 32
    "Compromised Data";           // error 33

constexpr UINTN kWarningCount = 5;
constexpr UINTN kLastNamedError = 33;
constexpr UINTN kStatusNameCount = 1 + kWarningCount + kLastNamedError;

consteval UINTN CountTerminators(const CHAR8 *Text, UINTN Size) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Size; ++Index) {
    Count += Text[Index] == 0 ? 1 : 0;
  }
  return Count;
}
static_assert(CountTerminators(StatusNameTable, sizeof(StatusNameTable)) == kStatusNameCount);

// The name at Index of the packed table.
const CHAR8 *StatusName(UINTN Index) {
  const CHAR8 *Name = StatusNameTable;
  while (Index > 0) {
    if (*Name++ == 0) {
      --Index;
    }
  }
  return Name;
}

// Directive state: one bit per flag.
enum DirectiveFlag : UINT32 {
  kLeftJustify = 1u << 0,
  kSignFlag = 1u << 1,
  kBlankFlag = 1u << 2,
  kGrouping = 1u << 3,
  kZeroFlag = 1u << 4,
  kLongFlag = 1u << 5,
  kPrecisionGiven = 1u << 6,
  kWidthGiven = 1u << 7,
  // Not a format character: set by the one signed conversion, %d.
  kSigned = 1u << 8,
};

// The characters of a directive that only set a flag.
struct FlagCharacter {
  CHAR8 Character;
  UINT8 Flag;
};
constexpr FlagCharacter kFlagCharacters[] = {
    {'.', kPrecisionGiven}, {'-', kLeftJustify}, {'+', kSignFlag}, {' ', kBlankFlag},
    {',', kGrouping},       {'L', kLongFlag},    {'l', kLongFlag},
};

UINT32 FlagOf(CHAR8 Character) {
  for (const FlagCharacter &Entry : kFlagCharacters) {
    if (Entry.Character == Character) {
      return Entry.Flag;
    }
  }
  return 0;
}

// The numeric conversions: the base, and what each does to the directive's flags before
// its value is read. Hexadecimal ignores grouping, %X always zero-fills, and %p is %X of the
// whole 64-bit slot without a blank or sign prefix.
struct NumberConversion {
  CHAR8 Character;
  UINT8 Base;
  UINT16 Set;
  UINT16 Clear;
};
constexpr NumberConversion kNumberConversions[] = {
    {'d', 10, kSigned, 0},
    {'u', 10, 0, kSignFlag},
    {'x', 16, 0, kGrouping},
    {'X', 16, kZeroFlag, kGrouping},
    {'p', 16, kZeroFlag | kLongFlag, kGrouping | kBlankFlag | kSignFlag},
};

const NumberConversion *NumberConversionOf(CHAR8 Character) {
  for (const NumberConversion &Entry : kNumberConversions) {
    if (Entry.Character == Character) {
      return &Entry;
    }
  }
  return nullptr;
}

struct Output {
  UINT8 *Cursor;
  UINT8 *End;           // start + (BufferSize - 1) * CharacterSize
  UINTN CharacterSize;  // 1 for ASCII, 2 for UTF-16
};

// Writes Character Count times while the cursor is below the end marker; a count of zero or
// less writes nothing. ASCII output keeps the low 8 bits, UTF-16 output writes the whole
// unit. Every character but the terminator passes here; kept out of line, each of the many
// call sites stays a plain call.
[[gnu::noinline]] void FillOutput(Output &Out, INTN Count, UINT16 Character) {
  UINT8 *Cursor = Out.Cursor;
  for (; Count > 0 && Cursor < Out.End; --Count) {
    Cursor[0] = static_cast<UINT8>(Character);
    if (Out.CharacterSize == 2) {
      Cursor[1] = static_cast<UINT8>(Character >> 8);
    }
    Cursor += Out.CharacterSize;
  }
  Out.Cursor = Cursor;
}

// One character of a body: a byte, or a 16-bit unit stored little-endian (UTF-16 arguments
// need not be aligned).
UINT16 ReadCharacter(const UINT8 *Text, UINTN CharacterSize) {
  return CharacterSize == 1 ? Text[0] : static_cast<UINT16>(Text[0] | (Text[1] << 8));
}

// Characters before the terminator, at most Limit.
UINTN TextLength(const UINT8 *Text, UINTN CharacterSize, UINTN Limit) {
  UINTN Length = 0;
  for (; Length < Limit && ReadCharacter(Text, CharacterSize) != 0; Text += CharacterSize) {
    ++Length;
  }
  return Length;
}

const UINT8 *Bytes(const void *Text) { return static_cast<const UINT8 *>(Text); }

}  // namespace

UINTN EFIAPI FormatToBuffer(void *Buffer, UINTN BufferSize, OutputEncoding Encoding,
                            const CHAR8 *Format, VA_LIST Marker) {
  // A violated constraint asserts and then returns 0 in any case, so that a released
  // assertion still writes nothing.
  if (BufferSize > 0) {
    if (Buffer == nullptr) {
      ASSERT ((Buffer != ((void *) 0)));
      return 0;
    }
    if (Format == nullptr) {
      ASSERT ((Format != ((void *) 0)));
      return 0;
    }
    if (Encoding == OutputEncoding::Ascii &&
        BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
      ASSERT ((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
      return 0;
    }
  }
  if (AsciiStrnLenS(Format, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) >
      _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
    ASSERT ((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    return 0;
  }
  if (BufferSize == 0) {
    return 0;
  }

  UINT8 *const Start = static_cast<UINT8 *>(Buffer);
  const UINTN CharacterSize = Encoding == OutputEncoding::Ascii ? 1 : 2;
  Output Out{Start, Start + (BufferSize - 1) * CharacterSize, CharacterSize};

  CHAR8 Scratch[kScratchCharacters];
  CHAR8 *const DigitsEnd = &Scratch[kScratchCharacters - 1];

  for (; *Format != 0 && Out.Cursor < Out.End; ++Format) {
    UINT32 Flags = 0;
    UINTN FieldWidth = 0;
    UINTN Precision = 1;
    CHAR8 Conversion = *Format;
    const BOOLEAN Directive = Conversion == '%';

    if (Directive) {
      for (;;) {
        Conversion = *++Format;
        const UINT32 Flag = FlagOf(Conversion);
        if (Flag != 0) {
          Flags |= Flag;
          continue;
        }
        UINTN Number = 0;
        if (Conversion == '*') {
          Number = VA_ARG(Marker, UINTN);
        } else if (Conversion >= '0' && Conversion <= '9') {
          if (Conversion == '0' && (Flags & kPrecisionGiven) == 0) {
            Flags |= kZeroFlag;
          }
          for (; *Format >= '0' && *Format <= '9'; ++Format) {
            Number = Number * 10 + static_cast<UINTN>(*Format - '0');
          }
          --Format;
        } else {
          break;
        }
        if ((Flags & kPrecisionGiven) != 0) {
          Precision = Number;
        } else {
          FieldWidth = Number;
          Flags |= kWidthGiven;
        }
      }
      if (Conversion == 0) {
        // The format ends inside the directive: only the width's blanks remain.
        Precision = 0;
      }
    }

    // The body: characters of TextSize bytes from Text, Count positions in all (a prefix
    // and the grouping commas take positions too).
    const UINT8 *Text;
    UINTN TextSize = 1;
    UINTN Count;
    UINT8 Prefix = 0;
    UINTN GroupPhase = 0;

    // A single character's text (literal, %c, unknown conversion); it must outlive the
    // emission below, which reads the body through Text.
    CHAR16 Single[2] = {0, 0};

    const NumberConversion *Numeric = Directive ? NumberConversionOf(Conversion) : nullptr;
    if (Numeric != nullptr) {
      Flags = (Flags & ~Numeric->Clear) | Numeric->Set;
      UINT64 Value = VA_ARG(Marker, UINT64);
      if ((Flags & kLongFlag) == 0) {
        Value = (Flags & kSigned) != 0
                    ? static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Value)))
                    : static_cast<UINT32>(Value);
      }
      if ((Flags & kBlankFlag) != 0) {
        Prefix = ' ';
      }
      if ((Flags & kSignFlag) != 0) {
        Prefix = '+';
      }
      // Hexadecimal conversions have cleared the grouping flag already.
      if ((Flags & kGrouping) != 0) {
        Flags &= ~kZeroFlag;
        Precision = 1;
      }
      if ((Flags & kSigned) != 0 && static_cast<INT64>(Value) < 0) {
        Prefix = '-';
        Value = 0 - Value;
      }
      const UINT32 Base = Numeric->Base;
      // Least significant digit last, so that the body reads forwards; a zero value with
      // precision 0 has no digit at all.
      CHAR8 *Digit = DigitsEnd;
      *Digit = 0;
      if (Value != 0 || Precision != 0) {
        do {
          *--Digit = kDigits[Value % Base];
          Value /= Base;
        } while (Value != 0);
      }
      Text = Bytes(Digit);
      Count = static_cast<UINTN>(DigitsEnd - Digit);
      if ((Flags & kGrouping) != 0) {
        GroupPhase = (3 - Count % 3) % 3;
        if (Count > 0) {
          Count += (Count - 1) / 3;
        }
      }
      if (Prefix != 0) {
        ++Count;
        ++Precision;
      }
      if ((Flags & (kZeroFlag | kWidthGiven | kLeftJustify | kPrecisionGiven)) ==
          (kZeroFlag | kWidthGiven)) {
        Precision = FieldWidth;
      }
    } else {
      // Text. By default the character itself: a literal, %c, an unknown conversion, or
      // nothing at the end of the format.
      Single[0] = static_cast<UINT8>(Conversion);
      Text = Bytes(Single);
      TextSize = 2;
      // Grouping commas belong to decimal digits; text keeps every character.
      Flags &= ~kGrouping;
      const CHAR8 *NestedFormat = nullptr;
      UINT64 Slots[11];

      if (Directive) {
        switch (Conversion) {
          case 'a':
          case 's':
          case 'S':
            Text = reinterpret_cast<const UINT8 *>(VA_ARG(Marker, UINTN));
            TextSize = Conversion == 'a' ? 1 : 2;
            if (Text == nullptr) {
              Text = Bytes("<null string>");
              TextSize = 1;
            }
            if ((Flags & kPrecisionGiven) == 0) {
              Precision = 0;
            }
            break;
          case 'c':
            Single[0] = static_cast<CHAR16>(VA_ARG(Marker, UINTN));
            break;
          case 'g': {
            // A GUID may stand at any address: its fields are read by byte offset, never
            // through a (misaligned) EFI_GUID member access.
            const auto *Guid = reinterpret_cast<const UINT8 *>(VA_ARG(Marker, UINTN));
            Text = Bytes("<null guid>");
            TextSize = 1;
            if (Guid != nullptr) {
              Slots[0] = LoadUnaligned32(Guid + __builtin_offsetof(EFI_GUID, Data1));
              Slots[1] = LoadUnaligned16(Guid + __builtin_offsetof(EFI_GUID, Data2));
              Slots[2] = LoadUnaligned16(Guid + __builtin_offsetof(EFI_GUID, Data3));
              for (UINTN Index = 0; Index < 8; ++Index) {
                Slots[3 + Index] = Guid[__builtin_offsetof(EFI_GUID, Data4) + Index];
              }
              NestedFormat = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
            }
            break;
          }
          case 't': {
            const auto *Time = reinterpret_cast<const EFI_TIME *>(VA_ARG(Marker, UINTN));
            Text = Bytes("<null time>");
            TextSize = 1;
            if (Time != nullptr) {
              Slots[0] = Time->Month;
              Slots[1] = Time->Day;
              Slots[2] = Time->Year;
              Slots[3] = Time->Hour;
              Slots[4] = Time->Minute;
              NestedFormat = "%02d/%02d/%04d  %02d:%02d";
            }
            break;
          }
          case 'r': {
            const EFI_STATUS Status = VA_ARG(Marker, UINT64);
            UINT64 Index = Status;
            if ((Status & kMaxBit) != 0) {
              const UINT64 Error = Status & ~kMaxBit;
              Index = Error >= 1 && Error <= kLastNamedError ? Error + kWarningCount
                                                               : kStatusNameCount;
            } else if (Status > kWarningCount) {
              Index = kStatusNameCount;
            }
            TextSize = 1;
            if (Index < kStatusNameCount) {
              Text = Bytes(StatusName(Index));
            } else {
              Slots[0] = Status;
              NestedFormat = "%08X";
            }
            break;
          }
          default:
            break;
        }
      }
      if (NestedFormat != nullptr) {
        // The argument list is a run of 64-bit slots, so the nested call reads its values
        // straight from Slots.
        FormatAsciiList(Scratch, sizeof(Scratch), NestedFormat, reinterpret_cast<VA_LIST>(Slots));
        Text = Bytes(Scratch);
      }

      if (Conversion == '\n' || Conversion == '\r') {
        // Either order of a CR LF pair is one line break; a lone carriage return stays one.
        Text = Bytes("\r\n");
        TextSize = 1;
        if (Format[1] == (Conversion == '\n' ? '\r' : '\n')) {
          ++Format;
        } else if (Conversion == '\r') {
          Text = Bytes("\r");
        }
      }
      Count = TextLength(Text, TextSize, (Flags & kPrecisionGiven) != 0 ? Precision : ~UINTN{0});
    }

    // Emission, the same for every directive and literal.
    if (Precision < Count) {
      Precision = Count;
    }
    // FillOutput writes nothing for a count of zero or less, so the optional parts need no
    // branches of their own.
    const INTN Padding =
        (Flags & kWidthGiven) != 0 ? static_cast<INTN>(FieldWidth - Precision) : 0;
    const BOOLEAN LeftJustify = (Flags & kLeftJustify) != 0;
    FillOutput(Out, LeftJustify ? 0 : Padding, ' ');
    FillOutput(Out, Prefix != 0 ? 1 : 0, Prefix);
    FillOutput(Out, static_cast<INTN>(Precision - Count), Numeric != nullptr ? '0' : ' ');
    for (UINTN Position = Prefix != 0 ? 1 : 0; Position < Count; ++Position) {
      const UINT16 Character = ReadCharacter(Text, TextSize);
      if (Character == 0) {
        break;
      }
      FillOutput(Out, 1, Character);
      Text += TextSize;
      if ((Flags & kGrouping) != 0 && ++GroupPhase == 3) {
        GroupPhase = 0;
        ++Position;
        FillOutput(Out, Position < Count ? 1 : 0, ',');
      }
    }
    FillOutput(Out, LeftJustify ? Padding : 0, ' ');

    if (Conversion == 0) {
      break;
    }
  }

  // The terminator may take the position at the end marker, never one beyond it.
  Out.Cursor[0] = 0;
  if (CharacterSize == 2) {
    Out.Cursor[1] = 0;
  }
  return static_cast<UINTN>(Out.Cursor - Start) / CharacterSize;
}
