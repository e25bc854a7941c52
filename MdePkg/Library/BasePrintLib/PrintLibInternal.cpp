// The formatting engine behind FormatAscii, FormatAsciiList and FormatUtf16.
//
// One pass over the format. Every directive and every literal character goes through the
// same emission: left padding, prefix and zero or blank fill, body, right padding, each
// write clipped at the end marker so the output never overruns the buffer and the last
// character position always stays free for the terminator.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

namespace {

// Digits, the nested %g/%t/%r text, and a leading zero byte that ends a reversed digit run.
constexpr UINTN kScratchCharacters = 38;

constexpr CHAR8 kDigits[] = "0123456789ABCDEF";

constexpr const CHAR8 *kStatusNames[] = {
    "Success",                 // 0
    "Warning Unknown Glyph",   // warning 1
    "Warning Delete Failure",  // warning 2
    "Warning Write Failure",   // warning 3
    "Warning Buffer Too Small",  // warning 4
    "Warning Stale Data",      // warning 5
    "Load Error",              // error 1
    "Invalid Parameter",       // error 2
    "Unsupported",             // error 3
    "Bad Buffer Size",         // error 4
    "Buffer Too Small",        // error 5
    "Not Ready",               // error 6
    "Device Error",            // error 7
    "Write Protected",         // error 8
    "Out of Resources",        // error 9
    "Volume Corrupt",          // error 10
    "Volume Full",             // error 11
    "No Media",                // error 12
    "Media changed",           // error 13
    "Not Found",               // error 14
    "Access Denied",           // error 15
    "No Response",             // error 16
    "No mapping",              // error 17
    "Time out",                // error 18
    "Not started",             // error 19
    "Already started",         // error 20
    "Aborted",                 // error 21
    "ICMP Error",              // error 22
    "TFTP Error",              // error 23
    "Protocol Error",          // error 24
    "Incompatible Version",    // error 25
    "Security Violation",      // error 26
    "CRC Error",               // error 27
    "End of Media",            // error 28
    "Reserved (29)",           // error 29
    "Reserved (30)",           // error 30
    "End of File",             // error 31
    "Invalid Language",        // error 32
    "Compromised Data",        // error 33
};
static_assert(sizeof(kStatusNames) / sizeof(kStatusNames[0]) == 39);

constexpr UINTN kWarningCount = 5;
constexpr UINTN kLastNamedError = 33;

// How the body characters of one directive are read.
enum class TextKind : UINT8 {
  Ascii,     // bytes up to a zero byte
  Utf16,     // 16-bit units up to a zero unit
  Reversed,  // digits read backwards until the leading zero byte of the scratch buffer
};

struct Output {
  UINT8 *Cursor;
  UINT8 *End;  // start + (BufferSize - 1) * Width
  UINTN Width;
};

// Writes Character Count times while the cursor is below the end marker.
void FillOutput(Output &Out, INTN Count, UINT16 Character) {
  for (; Count > 0 && Out.Cursor < Out.End; --Count) {
    if (Out.Width == 1) {
      Out.Cursor[0] = static_cast<UINT8>(Character);
    } else {
      Out.Cursor[0] = static_cast<UINT8>(Character);
      Out.Cursor[1] = static_cast<UINT8>(Character >> 8);
    }
    Out.Cursor += Out.Width;
  }
}

class TextCursor {
 public:
  TextCursor(const void *Text, TextKind Kind) : Position(static_cast<const UINT8 *>(Text)), Kind(Kind) {}

  UINT16 Peek() const {
    switch (Kind) {
      case TextKind::Utf16:
        return static_cast<UINT16>(Position[0] | (Position[1] << 8));
      case TextKind::Reversed:
        return Position[-1];
      case TextKind::Ascii:
      default:
        return Position[0];
    }
  }

  void Advance() {
    switch (Kind) {
      case TextKind::Utf16:
        Position += 2;
        break;
      case TextKind::Reversed:
        --Position;
        break;
      case TextKind::Ascii:
      default:
        ++Position;
        break;
    }
  }

 private:
  const UINT8 *Position;
  TextKind Kind;
};

UINTN TextLength(const void *Text, TextKind Kind, BOOLEAN Bounded, UINTN Bound) {
  TextCursor Scan(Text, Kind);
  UINTN Length = 0;
  while (Scan.Peek() != 0 && (!Bounded || Length < Bound)) {
    ++Length;
    Scan.Advance();
  }
  return Length;
}

}  // namespace

UINTN EFIAPI FormatToBuffer(void *Buffer, UINTN BufferSize, OutputEncoding Encoding,
                            const CHAR8 *Format, VA_LIST Marker) {
  if (BufferSize > 0) {
    ASSERT ((Buffer != ((void *) 0)));
    if (Buffer == nullptr) {
      return 0;
    }
    ASSERT ((Format != ((void *) 0)));
    if (Format == nullptr) {
      return 0;
    }
    if (Encoding == OutputEncoding::Ascii) {
      ASSERT ((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
      if (BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
        return 0;
      }
    }
  }
  ASSERT ((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
  if (AsciiStrnLenS(Format, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) >
      _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
    return 0;
  }
  if (BufferSize == 0) {
    return 0;
  }

  UINT8 *const Start = static_cast<UINT8 *>(Buffer);
  const UINTN Width = Encoding == OutputEncoding::Ascii ? 1 : 2;
  Output Out{Start, Start + (BufferSize - 1) * Width, Width};

  CHAR8 Scratch[kScratchCharacters];

  for (; *Format != 0 && Out.Cursor < Out.End; ++Format) {
    BOOLEAN LeftJustify = FALSE;
    BOOLEAN SignFlag = FALSE;
    BOOLEAN BlankFlag = FALSE;
    BOOLEAN Grouping = FALSE;
    BOOLEAN ZeroFlag = FALSE;
    BOOLEAN LongFlag = FALSE;
    BOOLEAN PrecisionGiven = FALSE;
    BOOLEAN WidthGiven = FALSE;
    BOOLEAN Hexadecimal = FALSE;
    BOOLEAN IsNumber = FALSE;
    UINTN FieldWidth = 0;
    UINTN Precision = 1;
    CHAR8 Prefix = 0;
    UINTN GroupPhase = 0;
    BOOLEAN FormatEnded = FALSE;

    // The body of this directive or literal.
    const void *Text = Format;
    TextKind Kind = TextKind::Ascii;
    UINTN Count = 1;
    CHAR8 Literal[3] = {0, 0, 0};
    CHAR16 Character[2] = {0, 0};

    auto SetLiteral = [&](const CHAR8 *Characters) {
      Literal[0] = Characters[0];
      Literal[1] = Characters[0] == 0 ? 0 : Characters[1];
      Text = Literal;
      Kind = TextKind::Ascii;
      Count = Literal[0] == 0 ? 0 : (Literal[1] == 0 ? 1 : 2);
    };
    // A line feed or carriage return at Format: consumes a partner character and sets the
    // CR LF or lone CR text.
    auto LineBreak = [&]() {
      if (*Format == '\n') {
        if (Format[1] == '\r') {
          ++Format;
        }
        SetLiteral("\r\n");
      } else if (Format[1] == '\n') {
        ++Format;
        SetLiteral("\r\n");
      } else {
        SetLiteral("\r");
      }
    };
    auto SetText = [&](const void *Argument, TextKind ArgumentKind) {
      if (Argument == nullptr) {
        Argument = "<null string>";
        ArgumentKind = TextKind::Ascii;
      }
      if (!PrecisionGiven) {
        Precision = 0;
      }
      Text = Argument;
      Kind = ArgumentKind;
      Count = TextLength(Argument, ArgumentKind, PrecisionGiven, Precision);
    };
    auto SetFixedText = [&](const CHAR8 *Argument) {
      Text = Argument;
      Kind = TextKind::Ascii;
      Count = TextLength(Argument, TextKind::Ascii, PrecisionGiven, Precision);
    };

    if (*Format == '%') {
      CHAR8 Conversion = 0;
      for (BOOLEAN Parsing = TRUE; Parsing;) {
        ++Format;
        switch (*Format) {
          case '.':
            PrecisionGiven = TRUE;
            break;
          case '-':
            LeftJustify = TRUE;
            break;
          case '+':
            SignFlag = TRUE;
            break;
          case ' ':
            BlankFlag = TRUE;
            break;
          case ',':
            Grouping = TRUE;
            break;
          case 'L':
          case 'l':
            LongFlag = TRUE;
            break;
          case '*':
            if (PrecisionGiven) {
              Precision = VA_ARG(Marker, UINTN);
            } else {
              FieldWidth = VA_ARG(Marker, UINTN);
              WidthGiven = TRUE;
            }
            break;
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9': {
            if (*Format == '0' && !PrecisionGiven) {
              ZeroFlag = TRUE;
            }
            UINTN Number = 0;
            for (; *Format >= '0' && *Format <= '9'; ++Format) {
              Number = Number * 10 + static_cast<UINTN>(*Format - '0');
            }
            --Format;
            if (PrecisionGiven) {
              Precision = Number;
            } else {
              FieldWidth = Number;
              WidthGiven = TRUE;
            }
            break;
          }
          case 0:
            // The format ends inside the directive: only the width's blanks remain.
            Precision = 0;
            Count = 0;
            Text = Literal;
            FormatEnded = TRUE;
            Parsing = FALSE;
            break;
          default:
            Conversion = *Format;
            Parsing = FALSE;
            break;
        }
      }

      if (!FormatEnded) {
        switch (Conversion) {
          case 'p':
            BlankFlag = FALSE;
            SignFlag = FALSE;
            LongFlag = TRUE;
            [[fallthrough]];
          case 'X':
            ZeroFlag = TRUE;
            [[fallthrough]];
          case 'x':
            Hexadecimal = TRUE;
            [[fallthrough]];
          case 'd':
          case 'u': {
            IsNumber = TRUE;
            const UINT64 Slot = VA_ARG(Marker, UINT64);
            UINT64 Value;
            if (LongFlag) {
              Value = Slot;
            } else if (Conversion == 'd') {
              Value = static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Slot)));
            } else {
              Value = Slot & 0xFFFFFFFFULL;
            }
            if (Conversion == 'u') {
              SignFlag = FALSE;
            }
            if (BlankFlag) {
              Prefix = ' ';
            }
            if (SignFlag) {
              Prefix = '+';
            }
            if (!Hexadecimal) {
              if (Grouping) {
                ZeroFlag = FALSE;
                Precision = 1;
              }
              if (Conversion == 'd' && static_cast<INT64>(Value) < 0) {
                Prefix = '-';
                Value = ~Value + 1;
              }
            } else {
              Grouping = FALSE;
            }
            const UINT64 Base = Hexadecimal ? 16 : 10;
            Scratch[0] = 0;
            UINTN Digits = 0;
            if (Value != 0 || Precision != 0) {
              do {
                Scratch[1 + Digits] = kDigits[Value % Base];
                Value /= Base;
                ++Digits;
              } while (Value != 0);
            }
            Text = &Scratch[1 + Digits];
            Kind = TextKind::Reversed;
            Count = Digits;
            if (Grouping) {
              GroupPhase = (3 - Digits % 3) % 3;
              if (Count > 0) {
                Count += (Count - 1) / 3;
              }
            }
            if (Prefix != 0) {
              ++Count;
              ++Precision;
            }
            if (ZeroFlag && WidthGiven && !LeftJustify && !PrecisionGiven) {
              Precision = FieldWidth;
            }
            break;
          }
          case 'a':
            SetText(reinterpret_cast<const void *>(VA_ARG(Marker, UINTN)), TextKind::Ascii);
            break;
          case 's':
          case 'S':
            SetText(reinterpret_cast<const void *>(VA_ARG(Marker, UINTN)), TextKind::Utf16);
            break;
          case 'c':
            Character[0] = static_cast<CHAR16>(VA_ARG(Marker, UINTN) & 0xFFFF);
            Text = Character;
            Kind = TextKind::Utf16;
            Count = TextLength(Character, TextKind::Utf16, PrecisionGiven, Precision);
            break;
          case 'g': {
            const auto *Guid = reinterpret_cast<const EFI_GUID *>(VA_ARG(Marker, UINTN));
            if (Guid == nullptr) {
              SetFixedText("<null guid>");
            } else {
              FormatAscii(Scratch, sizeof(Scratch),
                          "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          LoadUnaligned32(&Guid->Data1), LoadUnaligned16(&Guid->Data2),
                          LoadUnaligned16(&Guid->Data3), Guid->Data4[0], Guid->Data4[1],
                          Guid->Data4[2], Guid->Data4[3], Guid->Data4[4], Guid->Data4[5],
                          Guid->Data4[6], Guid->Data4[7]);
              SetFixedText(Scratch);
            }
            break;
          }
          case 't': {
            const auto *Time = reinterpret_cast<const EFI_TIME *>(VA_ARG(Marker, UINTN));
            if (Time == nullptr) {
              SetFixedText("<null time>");
            } else {
              FormatAscii(Scratch, sizeof(Scratch), "%02d/%02d/%04d  %02d:%02d", Time->Month,
                          Time->Day, Time->Year, Time->Hour, Time->Minute);
              SetFixedText(Scratch);
            }
            break;
          }
          case 'r': {
            const EFI_STATUS Status = VA_ARG(Marker, UINT64);
            const CHAR8 *Name = nullptr;
            if ((Status & kMaxBit) != 0) {
              const UINT64 Error = Status & ~kMaxBit;
              if (Error >= 1 && Error <= kLastNamedError) {
                Name = kStatusNames[Error + kWarningCount];
              }
            } else if (Status <= kWarningCount) {
              Name = kStatusNames[Status];
            }
            if (Name == nullptr) {
              FormatAscii(Scratch, sizeof(Scratch), "%08X", Status);
              Name = Scratch;
            }
            SetFixedText(Name);
            break;
          }
          case '\n':
          case '\r':
            LineBreak();
            break;
          default:
            Literal[0] = Conversion;
            Text = Literal;
            Kind = TextKind::Ascii;
            Count = TextLength(Literal, TextKind::Ascii, PrecisionGiven, Precision);
            break;
        }
      }
    } else if (*Format == '\n' || *Format == '\r') {
      LineBreak();
    } else {
      Literal[0] = *Format;
      Text = Literal;
      Count = 1;
    }

    // Emission, the same for every directive and literal.
    if (Precision < Count) {
      Precision = Count;
    }
    const INTN Padding = static_cast<INTN>(FieldWidth) - static_cast<INTN>(Precision);
    if (WidthGiven && !LeftJustify) {
      FillOutput(Out, Padding, ' ');
    }
    if (IsNumber) {
      if (Prefix != 0) {
        FillOutput(Out, 1, static_cast<UINT8>(Prefix));
      }
      FillOutput(Out, static_cast<INTN>(Precision - Count), '0');
    } else {
      FillOutput(Out, static_cast<INTN>(Precision - Count), ' ');
    }
    TextCursor Body(Text, Kind);
    for (UINTN Position = Prefix != 0 ? 1 : 0; Position < Count && Body.Peek() != 0; ++Position) {
      FillOutput(Out, 1, Body.Peek());
      Body.Advance();
      if (Grouping) {
        if (++GroupPhase == 3) {
          GroupPhase = 0;
          ++Position;
          if (Position < Count) {
            FillOutput(Out, 1, ',');
          }
        }
      }
    }
    if (WidthGiven && LeftJustify) {
      FillOutput(Out, Padding, ' ');
    }

    if (FormatEnded) {
      break;
    }
  }

  // The terminator may take the position at the end marker, never one beyond it.
  Out.Cursor[0] = 0;
  if (Width == 2) {
    Out.Cursor[1] = 0;
  }
  return static_cast<UINTN>(Out.Cursor - Start) / Width;
}
