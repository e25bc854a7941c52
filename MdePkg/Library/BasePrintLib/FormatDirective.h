// One directive of a format: its flags, width, precision and conversion character, read at
// run time. The parse itself is the one the compiled formats use (Keru/FormatProgram.h).
#pragma once

#include <Keru/FormatProgram.h>
#include <Uefi/BaseTypes.h>

// Private to the engine: internal linkage, so that each step, used once, compiles into the
// engine itself.
namespace {

using keru::format::Directive;
using keru::format::kBlankFlag;
using keru::format::kFlagCharacters;
using keru::format::kGrouping;
using keru::format::kLeftJustify;
using keru::format::kLongFlag;
using keru::format::kPrecisionGiven;
using keru::format::kSigned;
using keru::format::kSignFlag;
using keru::format::kWidthGiven;
using keru::format::kZeroFlag;

// Reads the directive whose '%' stands at Format, taking '*' widths and precisions from
// Marker. Returns the character after the conversion, or the terminator when the format
// ends inside the directive.
[[maybe_unused]] const CHAR8 *ParseDirective(const CHAR8 *Format, VA_LIST &Marker,
                                             Directive &Parsed) {
  return keru::format::ParseDirective(
      Format, [&Marker] { return VA_ARG(Marker, UINTN); }, Parsed);
}

}  // namespace
