// One directive of a format: its flags, width, precision and conversion character.
#pragma once

#include <Uefi/BaseTypes.h>

// Private to the engine (PrintLibInternal.cpp): internal linkage, so that each step, used
// once, compiles into the engine itself.
namespace {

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

struct Directive {
  UINT32 Flags;
  UINTN FieldWidth;
  UINTN Precision;
  // The conversion character; 0 when the format ends inside the directive.
  CHAR8 Conversion;
};

// Reads the directive whose '%' stands at Format, taking '*' widths and precisions from
// Marker. Returns the character after the conversion, or the terminator when the format
// ends inside the directive (then only the width's blanks remain to be written).
const CHAR8 *ParseDirective(const CHAR8 *Format, VA_LIST &Marker, Directive &Parsed) {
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
    Precision = 0;
  } else {
    ++Format;
  }
  Parsed = {Flags, FieldWidth, Precision, Conversion};
  return Format;
}

}  // namespace
