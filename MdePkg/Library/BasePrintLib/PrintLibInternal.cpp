// The formatting engine behind FormatAscii, FormatAsciiList and FormatUtf16.
//
// One pass over the format, after one bounded scan for its length. Runs of literal characters
// go straight to the output; every directive ends in the same emission: left padding, prefix
// and zero or blank fill, body, right padding. Every write stops at the end marker, so the
// output never overruns the buffer and the last character position always stays free for the
// terminator.
//
// Every image carries this engine and the PEI images have little room, so it is written for
// size: one emission path for numbers and texts, the directive flags in one bit set, digits
// produced from the end of the scratch buffer backwards so that every body reads forwards, one
// nested call for %t and for unnamed %r values, and the status names packed into one string.
// Where the time goes, the few hundred characters of a debug line, the work is done in bulk:
// the length scan and ASCII text bodies test eight characters per step, and literal text into
// ASCII output moves eight characters at a time, which the length scan has shown all to lie
// within the format.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

namespace {

// The digits of one number, a GUID's text, or the nested %t/%r text.
constexpr UINTN kScratchCharacters = 38;

constexpr CHAR8 kDigits[] = "0123456789ABCDEF";

// The %r names one after another, each ended by its zero byte: index 0 is success, 1 to 5
// the warnings, 6 to 38 errors 1 to 33.
constexpr CHAR8 StatusNames[] =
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

// Where each name starts in StatusNames. Offsets, not pointers: the table needs no
// relocations, and a name is found without walking the names before it.
struct StatusNameOffsets {
  UINT16 Offset[kStatusNameCount];
};

consteval UINTN CountTerminators(const CHAR8 *Text, UINTN Size) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Size; ++Index) {
    Count += Text[Index] == 0 ? 1 : 0;
  }
  return Count;
}
static_assert(CountTerminators(StatusNames, sizeof(StatusNames)) == kStatusNameCount);
static_assert(sizeof(StatusNames) <= 0xFFFF);

consteval StatusNameOffsets FindStatusNames() {
  StatusNameOffsets Table{};
  UINTN Index = 0;
  for (UINTN At = 0; Index < kStatusNameCount; ++At) {
    if (At == 0 || StatusNames[At - 1] == 0) {
      Table.Offset[Index++] = static_cast<UINT16>(At);
    }
  }
  return Table;
}

constexpr StatusNameOffsets StatusNameTable = FindStatusNames();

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
constexpr UINT32 kFlagCharacters =
    kBlankFlag | kSignFlag | kGrouping | kLeftJustify | kPrecisionGiven;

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
    {'x', 16, 0, kGrouping},
    {'d', 10, kSigned, 0},
    {'u', 10, 0, kSignFlag},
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

// The characters that end a run of literal text: a directive, the two line-break characters
// (which leave as CR LF) and the format's terminator. All but '%' lie at or below the
// carriage return, so any other character passes after two comparisons.
BOOLEAN EndsLiteral(UINT8 Character) {
  return Character == '%' ||
         (Character <= '\r' && (Character == 0 || Character == '\n' || Character == '\r'));
}

constexpr UINT64 kEveryByte = 0x0101010101010101;

// The top bit of each of the eight characters in Word that may end a literal run: a '%', or
// any control character up to the carriage return (the terminator among them). A byte below N
// makes (Byte - N) borrow into its top bit while its own top bit is clear; a borrow can only
// flag bytes above the first that is below N, so the lowest bit set marks the first such
// character exactly. A tab is marked too; the character loop sorts it out.
UINT64 LiteralStops(UINT64 Word) {
  const UINT64 Percent = Word ^ (kEveryByte * '%');
  const UINT64 Below =
      ((Word - kEveryByte * ('\r' + 1)) & ~Word) | ((Percent - kEveryByte) & ~Percent);
  return Below & (kEveryByte * 0x80);
}

// The partner of a line-break character in a CR LF pair, in either order.
CHAR8 OtherLineBreak(CHAR8 Character) { return static_cast<CHAR8>(Character ^ ('\n' ^ '\r')); }

// One character of a body: a byte, or a 16-bit unit stored little-endian (UTF-16 arguments
// need not be aligned).
UINT16 ReadCharacter(const UINT8 *Text, UINTN CharacterSize) {
  return CharacterSize == 1 ? Text[0] : static_cast<UINT16>(Text[0] | (Text[1] << 8));
}

// Characters before the terminator, at most Limit.
UINTN TextLength(const UINT8 *Text, UINTN CharacterSize, UINTN Limit) {
  UINTN Length = 0;
  for (; Length < Limit && (Text[0] | Text[CharacterSize - 1]) != 0; Text += CharacterSize) {
    ++Length;
  }
  return Length;
}

const UINT8 *Bytes(const void *Text) { return static_cast<const UINT8 *>(Text); }

struct Output {
  UINT8 *Cursor;
  UINT8 *End;   // start + (BufferSize - 1) * CharacterSize
  UINTN Shift;  // log2 of the character size: 0 for ASCII, 1 for UTF-16

  // Characters that still fit before the end marker.
  UINTN Room() const { return static_cast<UINTN>(End - Cursor) >> Shift; }

  // Writes one character at At, which must be below the end marker. Always two bytes: in
  // ASCII output the second is a zero at the next position, which is inside the buffer (at
  // worst it is the end marker) and is either overwritten by the next character or is where
  // the terminator goes.
  void Put(UINT8 *At, UINT16 Character) const {
    // ASCII output keeps the low 8 bits of a character.
    const UINT16 Unit = Shift != 0 ? Character : Character & 0xFF;
    __builtin_memcpy(At, &Unit, sizeof(Unit));
  }

  // Writes Character Count times while the cursor is below the end marker; a count of zero
  // or less writes nothing.
  void Fill(INTN Count, UINT16 Character) {
    UINT8 *At = Cursor;
    for (; Count > 0 && At < End; --Count, At += UINTN{1} << Shift) {
      Put(At, Character);
    }
    Cursor = At;
  }

  // Copies the characters of Text (TextSize bytes each) up to its terminator, at most Limit
  // of them, while the cursor is below the end marker.
  void Copy(const UINT8 *Text, UINTN TextSize, UINTN Limit) {
    const UINTN Fits = Room();
    if (Limit > Fits) {
      Limit = Fits;
    }
    UINTN Index = 0;
    if (TextSize == 1 && Shift == 0) {
      // ASCII text into ASCII output, the common case: eight characters per step while none
      // of them is the terminator (each is read only once the one before it is known not to
      // be), then one at a time.
      for (; Index + sizeof(UINT64) <= Limit && Text[Index] != 0 && Text[Index + 1] != 0 &&
             Text[Index + 2] != 0 && Text[Index + 3] != 0 && Text[Index + 4] != 0 &&
             Text[Index + 5] != 0 && Text[Index + 6] != 0 && Text[Index + 7] != 0;
           Index += sizeof(UINT64)) {
        __builtin_memcpy(Cursor + Index, Text + Index, sizeof(UINT64));
      }
      for (; Index < Limit && Text[Index] != 0; ++Index) {
        Cursor[Index] = Text[Index];
      }
    } else {
      for (; Index < Limit; ++Index) {
        const UINT16 Character = ReadCharacter(Text + Index * TextSize, TextSize);
        if (Character == 0) {
          break;
        }
        Put(Cursor + (Index << Shift), Character);
      }
    }
    Cursor += Index << Shift;
  }
};

// The 36 characters of a GUID and a terminator: Data1, Data2 and Data3 as 8, 4 and 4
// upper-case hexadecimal digits, then the eight bytes of Data4 in memory order, in groups of
// 4, 4, 4, 4 and 12 digits between dashes. Nibble n of kGuidPrintOrder is the offset of the
// n-th byte printed (the first three fields are little-endian); kGuidDashes marks the bytes
// that a dash precedes.
constexpr UINT64 kGuidPrintOrder = 0xFEDCBA9867450123;
constexpr UINT32 kGuidDashes = (1u << 4) | (1u << 6) | (1u << 8) | (1u << 10);

void FormatGuid(CHAR8 *Text, const UINT8 *Guid) {
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (((kGuidDashes >> Index) & 1) != 0) {
      *Text++ = '-';
    }
    const UINT8 Byte = Guid[(kGuidPrintOrder >> (4 * Index)) & 0xF];
    *Text++ = kDigits[Byte >> 4];
    *Text++ = kDigits[Byte & 0xF];
  }
  *Text = 0;
}

// The constraint checks in their order, for a call that does not format: a violated one
// asserts, and the result is 0 in any case, so that a released assertion or a buffer size of 0
// writes nothing. Kept out of the engine, and in the engine's calling convention, so that the
// formatting path calls nothing of another convention (which would make it save the ten
// callee-saved vector registers of the firmware convention on every call in a host build).
[[gnu::noinline]] UINTN EFIAPI RefuseFormat(const void *Buffer, UINTN BufferSize,
                                            OutputEncoding Encoding, const CHAR8 *Format) {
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
  ASSERT ((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
  return 0;
}

constexpr UINTN kMaximumFormatLength = _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
constexpr UINTN kLengthStep = 8;
static_assert(kMaximumFormatLength % kLengthStep == 0);

// The format's length as AsciiStrnLenS gives it with the limit kMaximumFormatLength + 1,
// eight characters per step, each read only once the one before it is known not to be the
// terminator. Unrolled by hand: as a loop, the step would cost twice the comparisons.
UINTN FormatLength(const CHAR8 *Format) {
  for (UINTN Length = 0;; Length += kLengthStep) {
    if (Length == kMaximumFormatLength) {
      return Format[Length] == 0 ? Length : Length + 1;
    }
    const CHAR8 *Step = Format + Length;
    if (Step[0] == 0) {
      return Length;
    }
    if (Step[1] == 0) {
      return Length + 1;
    }
    if (Step[2] == 0) {
      return Length + 2;
    }
    if (Step[3] == 0) {
      return Length + 3;
    }
    if (Step[4] == 0) {
      return Length + 4;
    }
    if (Step[5] == 0) {
      return Length + 5;
    }
    if (Step[6] == 0) {
      return Length + 6;
    }
    if (Step[7] == 0) {
      return Length + 7;
    }
  }
}

}  // namespace

UINTN EFIAPI FormatToBuffer(void *Buffer, UINTN BufferSize, OutputEncoding Encoding,
                            const CHAR8 *Format, VA_LIST Marker) {
  const BOOLEAN Wide = Encoding != OutputEncoding::Ascii;
  if (BufferSize == 0 || Buffer == nullptr || Format == nullptr ||
      (!Wide && BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)) {
    return RefuseFormat(Buffer, BufferSize, Encoding, Format);
  }
  const UINTN Length = FormatLength(Format);
  if (Length > kMaximumFormatLength) {
    return RefuseFormat(Buffer, BufferSize, Encoding, Format);
  }

  UINT8 *const Start = static_cast<UINT8 *>(Buffer);
  const UINTN CharacterSize = Wide ? 2 : 1;
  Output Out{Start, Start + (BufferSize - 1) * CharacterSize, Wide ? 1u : 0u};
  // The format holds no zero byte before FormatEnd, where its terminator stands.
  const CHAR8 *const FormatEnd = Format + Length;

  CHAR8 Scratch[kScratchCharacters];
  CHAR8 *const DigitsEnd = &Scratch[kScratchCharacters - 1];

  for (;;) {
    // A run of literal characters, while they fit.
    {
      UINT8 *At = Out.Cursor;
      if (!Wide) {
        // Eight characters at a time (the terminator may be the eighth) while they fit and
        // none of them ends the run; then those of the next eight that come before its end.
        UINTN Words = static_cast<UINTN>(FormatEnd + 1 - Format);
        if (Words > static_cast<UINTN>(Out.End - At)) {
          Words = static_cast<UINTN>(Out.End - At);
        }
        for (Words /= sizeof(UINT64); Words != 0; --Words) {
          UINT64 Word;
          __builtin_memcpy(&Word, Format, sizeof(Word));
          const UINT64 Stops = LiteralStops(Word);
          if (Stops != 0) {
            const UINTN Before = static_cast<UINTN>(__builtin_ctzll(Stops)) / 8;
            if ((Before & 4) != 0) {
              __builtin_memcpy(At, Format, 4);
              At += 4;
              Format += 4;
            }
            if ((Before & 2) != 0) {
              __builtin_memcpy(At, Format, 2);
              At += 2;
              Format += 2;
            }
            if ((Before & 1) != 0) {
              *At++ = static_cast<UINT8>(*Format++);
            }
            break;
          }
          __builtin_memcpy(At, &Word, sizeof(Word));
          Format += sizeof(UINT64);
          At += sizeof(UINT64);
        }
      }
      // The format's terminator ends the run too.
      for (; At < Out.End && !EndsLiteral(static_cast<UINT8>(*Format));
           ++Format, At += CharacterSize) {
        Out.Put(At, static_cast<UINT8>(*Format));
      }
      Out.Cursor = At;
    }
    if (*Format == 0 || Out.Cursor >= Out.End) {
      break;
    }

    if (*Format != '%') {
      // A line break: either order of a CR LF pair is one, and a lone carriage return stays
      // one. The terminator follows the last character, so Format[1] is always readable.
      const CHAR8 Character = *Format++;
      const BOOLEAN Pair = *Format == OtherLineBreak(Character);
      Format += Pair ? 1 : 0;
      Out.Put(Out.Cursor, '\r');
      Out.Cursor += CharacterSize;
      if ((Pair || Character == '\n') && Out.Cursor < Out.End) {
        Out.Put(Out.Cursor, '\n');
        Out.Cursor += CharacterSize;
      }
      continue;
    }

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
        Number = VA_ARG(Marker, UINTN);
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
      // The format ends inside the directive: only the width's blanks remain, and the loop
      // ends after them.
      Precision = 0;
    } else {
      ++Format;
    }

    // The body: characters of TextSize bytes from Text, at most Limit of them; Count
    // positions in all (a prefix takes one too). By default the conversion character itself:
    // %%, an unknown conversion, or nothing at the end of the format. Single must outlive the
    // emission below, which reads the body through Text.
    CHAR16 Single[2] = {static_cast<UINT8>(Conversion), 0};
    const UINT8 *Text = Bytes(Single);
    UINTN TextSize = 2;
    UINTN Limit = ~UINTN{0};
    UINTN Count;
    UINT8 Prefix = 0;
    const NumberConversion *Numeric = nullptr;
    const CHAR8 *NestedFormat = nullptr;
    UINT64 Slots[5];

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
        // A GUID may stand at any address, so it is read byte by byte.
        const auto *Guid = reinterpret_cast<const UINT8 *>(VA_ARG(Marker, UINTN));
        Text = Bytes("<null guid>");
        TextSize = 1;
        if (Guid != nullptr) {
          FormatGuid(Scratch, Guid);
          Text = Bytes(Scratch);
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
          Text = Bytes(&StatusNames[StatusNameTable.Offset[Index]]);
        } else {
          Slots[0] = Status;
          NestedFormat = "%08X";
        }
        break;
      }
      case '\n':
      case '\r':
        // As in literal text, but under the directive's width and precision.
        Text = Bytes("\r\n");
        TextSize = 1;
        if (*Format == OtherLineBreak(Conversion)) {
          ++Format;
        } else if (Conversion == '\r') {
          Text = Bytes("\r");
        }
        break;
      default:
        Numeric = NumberConversionOf(Conversion);
        break;
    }

    if (Numeric != nullptr) {
      Flags = (Flags & ~Numeric->Clear) | Numeric->Set;
      UINT64 Value = VA_ARG(Marker, UINT64);
      if ((Flags & kLongFlag) == 0) {
        Value = (Flags & kSigned) != 0
                    ? static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Value)))
                    : static_cast<UINT32>(Value);
      }
      // Hexadecimal conversions have cleared the grouping flag already.
      const BOOLEAN Grouping = (Flags & kGrouping) != 0;
      if ((Flags & (kBlankFlag | kSignFlag | kGrouping)) != 0) {
        if ((Flags & kBlankFlag) != 0) {
          Prefix = ' ';
        }
        if ((Flags & kSignFlag) != 0) {
          Prefix = '+';
        }
        if (Grouping) {
          Flags &= ~kZeroFlag;
          Precision = 1;
        }
      }
      if ((Flags & kSigned) != 0 && static_cast<INT64>(Value) < 0) {
        Prefix = '-';
        Value = 0 - Value;
      }
      const UINT32 Base = Numeric->Base;
      // Least significant digit last, so that the body reads forwards; with grouping, a comma
      // before every full group of three but the first. A zero value with precision 0 has no
      // digit.
      CHAR8 *Digit = DigitsEnd;
      *Digit = 0;
      if (Value != 0 || Precision != 0) {
        if (Grouping) {
          for (UINTN GroupDigits = 0;; ++GroupDigits) {
            if (GroupDigits == 3) {
              *--Digit = ',';
              GroupDigits = 0;
            }
            *--Digit = kDigits[Value % Base];
            Value /= Base;
            if (Value == 0) {
              break;
            }
          }
        } else {
          do {
            *--Digit = kDigits[Value % Base];
            Value /= Base;
          } while (Value != 0);
        }
      }
      Text = Bytes(Digit);
      TextSize = 1;
      Count = static_cast<UINTN>(DigitsEnd - Digit);
      if (Prefix != 0) {
        ++Count;
        ++Precision;
      }
      if ((Flags & (kZeroFlag | kWidthGiven | kLeftJustify | kPrecisionGiven)) ==
          (kZeroFlag | kWidthGiven)) {
        Precision = FieldWidth;
      }
    } else {
      if (NestedFormat != nullptr) {
        // The argument list is a run of 64-bit slots, so the nested call reads its values
        // straight from Slots.
        FormatAsciiList(Scratch, sizeof(Scratch), NestedFormat, reinterpret_cast<VA_LIST>(Slots));
        Text = Bytes(Scratch);
      }
      if ((Flags & kPrecisionGiven) != 0) {
        Limit = Precision;
      }
      // Without a width the padding needs no length: the fill is the precision less the
      // characters the text has up to the precision.
      Count = TextLength(Text, TextSize, (Flags & kWidthGiven) != 0 ? Limit : Precision);
    }

    // Emission, the same for every directive.
    if (Precision < Count) {
      Precision = Count;
    }
    // Fill writes nothing for a count of zero or less, so the optional parts need no branches
    // of their own.
    const INTN Padding =
        (Flags & kWidthGiven) != 0 ? static_cast<INTN>(FieldWidth - Precision) : 0;
    const BOOLEAN LeftJustify = (Flags & kLeftJustify) != 0;
    Out.Fill(LeftJustify ? 0 : Padding, ' ');
    Out.Fill(Prefix != 0 ? 1 : 0, Prefix);
    Out.Fill(static_cast<INTN>(Precision - Count), Numeric != nullptr ? '0' : ' ');
    Out.Copy(Text, TextSize, Limit);
    Out.Fill(LeftJustify ? Padding : 0, ' ');
  }

  // The terminator may take the position at the end marker, never one beyond it.
  Out.Cursor[0] = 0;
  if (Wide) {
    Out.Cursor[1] = 0;
  }
  return static_cast<UINTN>(Out.Cursor - Start) >> Out.Shift;
}
