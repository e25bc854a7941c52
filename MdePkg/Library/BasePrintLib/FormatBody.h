// What a directive writes, and the emission that every directive ends in: left padding,
// prefix and zero or blank fill, body, right padding.
#pragma once

#include "FormatNumber.h"
#include "FormatOutput.h"

// Private to the formatter (PrintLibInternal.cpp, FormatProgram.cpp): internal linkage, so
// that each step compiles into the routines that use it.
namespace {

// The digits of one number, a GUID's text, or the nested %t/%r text.
constexpr UINTN kScratchCharacters = 38;

// What a directive writes: characters of TextSize bytes from Text, at most Limit of them;
// Count positions in all (a prefix takes one too). By default the conversion character
// itself (%%, an unknown conversion, or nothing at the end of the format), held in a
// separate Single that must outlive the emission. Nothing points into a Body, so it lives in
// registers.
struct Body {
  const UINT8 *Text;
  UINTN TextSize;
  UINTN Limit;
  UINTN Count;
  UINT8 Prefix;
  const NumberConversion *Numeric;
};

// The body of a number, its digits ending at DigitsEnd.
void NumberBody(const NumberConversion &Numeric, Directive &Parsed, UINT64 Value, CHAR8 *DigitsEnd,
                Body &Out) {
  const CHAR8 *Digit = FormatNumber(Numeric, Parsed, Value, DigitsEnd, Out.Prefix);
  Out.Text = Bytes(Digit);
  Out.TextSize = 1;
  Out.Count = static_cast<UINTN>(DigitsEnd - Digit);
  if (Out.Prefix != 0) {
    ++Out.Count;
    ++Parsed.Precision;
  }
  if ((Parsed.Flags & (kZeroFlag | kWidthGiven | kLeftJustify | kPrecisionGiven)) ==
      (kZeroFlag | kWidthGiven)) {
    Parsed.Precision = Parsed.FieldWidth;
  }
}

// The text of %a (TextSize 1), %s or %S (2) at Text; a null pointer reads "<null string>".
void ArgumentText(Directive &Parsed, const UINT8 *Text, UINTN TextSize, Body &Out) {
  Out.Text = Text;
  Out.TextSize = TextSize;
  if (Out.Text == nullptr) {
    Out.Text = Bytes("<null string>");
    Out.TextSize = 1;
  }
  if ((Parsed.Flags & kPrecisionGiven) == 0) {
    Parsed.Precision = 0;
  }
}

// The length of a text body under the directive's precision.
void FinishText(const Directive &Parsed, Body &Out) {
  if ((Parsed.Flags & kPrecisionGiven) != 0) {
    Out.Limit = Parsed.Precision;
  }
  // Without a width the padding needs no length: the fill is the precision less the
  // characters the text has up to the precision.
  Out.Count = TextLength(Out.Text, Out.TextSize,
                         (Parsed.Flags & kWidthGiven) != 0 ? Out.Limit : Parsed.Precision);
}

// Emission, the same for every directive. Fill writes nothing for a count of zero or less,
// so the optional parts need no branches of their own.
void Emit(Output &Out, Directive Parsed, Body Item) {
  UINTN Precision = Parsed.Precision;
  if (Precision < Item.Count) {
    Precision = Item.Count;
  }
  const INTN Padding =
      (Parsed.Flags & kWidthGiven) != 0 ? static_cast<INTN>(Parsed.FieldWidth - Precision) : 0;
  const BOOLEAN LeftJustify = (Parsed.Flags & kLeftJustify) != 0;
  Out.Fill(LeftJustify ? 0 : Padding, ' ');
  Out.Fill(Item.Prefix != 0 ? 1 : 0, Item.Prefix);
  Out.Fill(static_cast<INTN>(Precision - Item.Count), Item.Numeric != nullptr ? '0' : ' ');
  Out.Copy(Item.Text, Item.TextSize, Item.Limit);
  Out.Fill(LeftJustify ? Padding : 0, ' ');
}

}  // namespace
