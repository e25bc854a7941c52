// Formats that the format compiler refuses, one for each refusal, each compiled alone by a
// negative-compile test with its macro defined (CMakeLists.txt). Without one, the file holds
// only formats that compile: the largest widths and precisions, and digits that a '*' after
// them replaces.
#include <Library/PrintLib.h>

UINTN FormatRefusals(CHAR8 *Buffer) {
  UINTN Count = FormatAscii<"%65535d|%.65535a|%70000*d|">(Buffer, 32, 42, "ab", 7, 42);
#if defined(WIDTH_PAST_LARGEST)
  Count += FormatAscii<"%65536d|">(Buffer, 32, 42);
#elif defined(PRECISION_PAST_LARGEST)
  Count += FormatAscii<"%.65536a|">(Buffer, 32, "ab");
#elif defined(WIDTH_AT_STAR_MARK)
  // The compiler's own mark for a '*' slot, spelled in digits.
  Count += FormatAscii<"%1099511627776d|">(Buffer, 32, 42);
#elif defined(DIGITS_AFTER_STAR_AT_STAR_MARK)
  Count += FormatAscii<"%*1099511627776d|">(Buffer, 32, 7, 42);
#elif defined(PRECISION_AT_STAR_MARK)
  Count += FormatAscii<"%5.1099511627777d|">(Buffer, 32, 42);
#elif defined(WIDTH_PAST_TWO_TO_THE_64)
  // 2^64 + 2^40: digits wrap as the engine reads them, to the mark again.
  Count += FormatAscii<"%18446745173221179392d|">(Buffer, 32, 42);
#elif defined(FOUR_STARS)
  Count += FormatAscii<"%****d|">(Buffer, 32, 1, 2, 3, 4, 42);
#endif
  return Count;
}
