// The formatting engine behind FormatAscii, FormatAsciiList and FormatUtf16.
//
// One pass over the format, after one bounded scan for its length. Runs of literal characters
// go straight to the output (FormatLiteral.h); a directive is parsed (FormatDirective.h), its
// body found (a number, FormatNumber.h; a GUID, time or status text, FormatTexts.h; a string
// or character argument), and every directive ends in the same emission: left padding, prefix
// and zero or blank fill, body, right padding. Every write stops at the end marker
// (FormatOutput.h), so the output never overruns the buffer and the last character position
// always stays free for the terminator.
//
// Every image carries this engine and the PEI images have little room, so it is written for
// size: one emission path for numbers and texts, the directive flags in one bit set, digits
// produced from the end of the scratch buffer backwards so that every body reads forwards, one
// nested call for %t and for unnamed %r values, and the status names packed into one string.
// Where the time goes, the few hundred characters of a debug line, the work is done in bulk:
// the length scan and ASCII text bodies test eight characters per step, and literal text into
// ASCII output moves eight characters at a time, which the length scan has shown all to lie
// within the format, and a plain %a, %x or named %r, which need neither the directive parse
// nor a body of their own, goes straight to the emission. The steps are inline functions of
// headers private to the formatter, so the engine still compiles as one function; compiled
// formats (FormatProgram.cpp) emit through the same steps.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

#include "FormatBody.h"
#include "FormatDirective.h"
#include "FormatLiteral.h"
#include "FormatNumber.h"
#include "FormatOutput.h"
#include "FormatTexts.h"

namespace {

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

}  // namespace

// The buffer checks of a compiled format, whose own length was checked when it was compiled.
[[gnu::noinline]] UINTN RefuseProgramBuffer(const void *Buffer, UINTN BufferSize,
                                            OutputEncoding Encoding) {
  if (BufferSize > 0) {
    if (Buffer == nullptr) {
      ASSERT ((Buffer != ((void *) 0)));
    } else if (Encoding == OutputEncoding::Ascii &&
               BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
      ASSERT ((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    }
  }
  return 0;
}

namespace {

constexpr UINTN kMaximumFormatLength = _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
constexpr UINTN kLengthStep = 8;
static_assert(kMaximumFormatLength % kLengthStep == 0);

// The format's length as AsciiStrnLenS gives it with the limit kMaximumFormatLength + 1, in
// aligned eight-byte words: a word never crosses a page boundary, so the bytes read around the
// format's first and last characters are always readable memory, though they need not belong
// to the format (which is why the address sanitizer is kept out of this one function). The
// bytes of the first word before the format are set, so that they end nothing. A byte below 1
// makes (Byte - 1) borrow into its top bit while its own top bit is clear; a borrow flags only
// bytes above the first zero, so the lowest bit set marks the terminator exactly.
__attribute__((no_sanitize("address"))) UINTN FormatLength(const CHAR8 *Format) {
  const UINTN Address = reinterpret_cast<UINTN>(Format);
  const UINTN Misalignment = Address % kLengthStep;
  const auto *Word = reinterpret_cast<const UINT8 *>(Address - Misalignment);
  UINT64 Bits;
  __builtin_memcpy(&Bits, Word, sizeof(Bits));
  Bits |= (UINT64{1} << (8 * Misalignment)) - 1;
  // Length counts from the format's first character to the start of the next word.
  for (UINTN Length = kLengthStep - Misalignment;; Length += kLengthStep) {
    const UINT64 Zeros = (Bits - kEveryByte) & ~Bits & (kEveryByte * 0x80);
    if (Zeros != 0) {
      const UINTN Found = Length - kLengthStep + static_cast<UINTN>(__builtin_ctzll(Zeros)) / 8;
      return Found <= kMaximumFormatLength ? Found : kMaximumFormatLength + 1;
    }
    if (Length > kMaximumFormatLength) {
      return kMaximumFormatLength + 1;
    }
    Word += kLengthStep;
    __builtin_memcpy(&Bits, Word, sizeof(Bits));
  }
}

// The body of the directive that Parsed describes, with the format position after it (a %\n or
// %\r takes the partner of a CR LF pair along): the numbers through NumberBody, the texts
// here.
const CHAR8 *FindBody(Directive &Parsed, const CHAR8 *Format, VA_LIST &Marker, CHAR8 *Scratch,
                      CHAR16 *Single, Body &Out) {
  const CHAR8 *NestedFormat = nullptr;
  UINT64 Slots[5];
  const CHAR8 Conversion = Parsed.Conversion;
  switch (Conversion) {
    case 'a':
    case 's':
    case 'S':
      ArgumentText(Parsed, reinterpret_cast<const UINT8 *>(VA_ARG(Marker, UINTN)),
                   Conversion == 'a' ? 1 : 2, Out);
      break;
    case 'c':
      Single[0] = static_cast<CHAR16>(VA_ARG(Marker, UINTN));
      break;
    case 'g': {
      // A GUID may stand at any address, so it is read byte by byte.
      const auto *Guid = reinterpret_cast<const UINT8 *>(VA_ARG(Marker, UINTN));
      Out.Text = Bytes("<null guid>");
      Out.TextSize = 1;
      if (Guid != nullptr) {
        FormatGuid(Scratch, Guid);
        Out.Text = Bytes(Scratch);
      }
      break;
    }
    case 't': {
      const auto *Time = reinterpret_cast<const EFI_TIME *>(VA_ARG(Marker, UINTN));
      Out.Text = Bytes("<null time>");
      Out.TextSize = 1;
      if (Time != nullptr) {
        TimeSlots(*Time, Slots);
        NestedFormat = kTimeFormat;
      }
      break;
    }
    case 'r': {
      const EFI_STATUS Status = VA_ARG(Marker, UINT64);
      Out.TextSize = 1;
      const CHAR8 *Name = StatusName(Status);
      if (Name != nullptr) {
        Out.Text = Bytes(Name);
      } else {
        Slots[0] = Status;
        NestedFormat = "%08X";
      }
      break;
    }
    case '\n':
    case '\r':
      // As in literal text, but under the directive's width and precision.
      Out.Text = Bytes("\r\n");
      Out.TextSize = 1;
      if (*Format == OtherLineBreak(Conversion)) {
        ++Format;
      } else if (Conversion == '\r') {
        Out.Text = Bytes("\r");
      }
      break;
    default:
      Out.Numeric = NumberConversionOf(Conversion);
      break;
  }
  if (Out.Numeric != nullptr) {
    NumberBody(*Out.Numeric, Parsed, VA_ARG(Marker, UINT64), &Scratch[kScratchCharacters - 1], Out);
  } else {
    if (NestedFormat != nullptr) {
      // The argument list is a run of 64-bit slots, so the nested call reads its values
      // straight from Slots.
      FormatAsciiList(Scratch, kScratchCharacters, NestedFormat, reinterpret_cast<VA_LIST>(Slots));
      Out.Text = Bytes(Scratch);
    }
    FinishText(Parsed, Out);
  }
  return Format;
}

// The text of %a, the name of a %r status or the digits of %x when the directive at Format
// has no flag, width or precision, the directives of most debug lines; null for any other
// directive, which is then left unread. What the emission writes for them is just this text.
const UINT8 *PlainDirectiveText(const CHAR8 *Format, VA_LIST &Marker, CHAR8 *Scratch) {
  if (Format[1] == 'a') {
    const auto *Text = reinterpret_cast<const UINT8 *>(VA_ARG(Marker, UINTN));
    return Text != nullptr ? Text : Bytes("<null string>");
  }
  if (Format[1] == 'r') {
    // A status without a name is left to the general path, which prints it as %08X.
    VA_LIST Peek;
    VA_COPY(Peek, Marker);
    const CHAR8 *Name = StatusName(VA_ARG(Peek, UINT64));
    if (Name != nullptr) {
      VA_COPY(Marker, Peek);
    }
    return Bytes(Name);
  }
  if (Format[1] != 'x') {
    return nullptr;
  }
  // %x without the long flag prints the low 32 bits.
  UINT32 Value = static_cast<UINT32>(VA_ARG(Marker, UINT64));
  CHAR8 *Digit = &Scratch[kScratchCharacters - 1];
  *Digit = 0;
  do {
    *--Digit = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  return Bytes(Digit);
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
  Output Out = OutputTo(Buffer, BufferSize, Wide);
  // The format holds no zero byte before FormatEnd, where its terminator stands.
  const CHAR8 *const FormatEnd = Format + Length;

  CHAR8 Scratch[kScratchCharacters];

  for (;;) {
    Format = CopyLiteralRun(Out, Format, FormatEnd, Wide);
    if (*Format == 0 || Out.Cursor >= Out.End) {
      break;
    }
    if (*Format != '%') {
      Format = EmitLineBreak(Out, Format, CharacterSize);
      continue;
    }

    Directive Parsed{0, 0, 0, 0};
    CHAR16 Single[2] = {0, 0};
    Body Item{PlainDirectiveText(Format, Marker, Scratch), 1, ~UINTN{0}, 0, 0, nullptr};
    if (Item.Text != nullptr) {
      Format += 2;
    } else {
      Format = ParseDirective(Format, Marker, Parsed);
      Single[0] = static_cast<UINT8>(Parsed.Conversion);
      Item.Text = Bytes(Single);
      Item.TextSize = 2;
      Format = FindBody(Parsed, Format, Marker, Scratch, Single, Item);
    }
    Emit(Out, Parsed, Item);
  }

  Out.Terminate();
  return static_cast<UINTN>(Out.Cursor - Start) >> Out.Shift;
}
