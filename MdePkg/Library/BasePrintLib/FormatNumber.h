// The numeric conversions %x %X %d %u %p: the digits of a value with its prefix, zero fill
// and grouping.
#pragma once

#include "FormatDirective.h"

// Private to the formatter (PrintLibInternal.cpp, FormatProgram.cpp): internal linkage, so
// that each step compiles into the routines that use it.
namespace {

constexpr CHAR8 kDigits[] = "0123456789ABCDEF";

using keru::format::kNumberConversions;
using keru::format::NumberConversion;

const NumberConversion *NumberConversionOf(CHAR8 Character) {
  for (const NumberConversion &Entry : kNumberConversions) {
    if (Entry.Character == Character) {
      return &Entry;
    }
  }
  return nullptr;
}

// The body of a number, Value read from its slot: its digits, ending at DigitsEnd, begin at the
// returned pointer; Prefix is the blank, sign or minus to put before any zero fill, 0 for none.
// Adjusts the directive's flags and precision as the conversion asks.
CHAR8 *FormatNumber(const NumberConversion &Numeric, Directive &Parsed, UINT64 Value,
                    CHAR8 *DigitsEnd, UINT8 &Prefix) {
  UINT32 Flags = (Parsed.Flags & ~Numeric.Clear) | Numeric.Set;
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
      Parsed.Precision = 1;
    }
  }
  if ((Flags & kSigned) != 0 && static_cast<INT64>(Value) < 0) {
    Prefix = '-';
    Value = 0 - Value;
  }
  Parsed.Flags = Flags;
  const UINT32 Base = Numeric.Base;
  // Least significant digit last, so that the body reads forwards; with grouping, a comma
  // before every full group of three but the first. A zero value with precision 0 has no
  // digit.
  CHAR8 *Digit = DigitsEnd;
  *Digit = 0;
  if (Value != 0 || Parsed.Precision != 0) {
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
  return Digit;
}

}  // namespace
