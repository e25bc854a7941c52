// ASCII string length, size and bounded compare.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

UINTN AsciiLength(const CHAR8 *String) {
  ASSERT (String != ((void *) 0));
  UINTN Length = 0;
  // Every character at or past the longest accepted length is reported; a released check
  // keeps counting.
  for (; String[Length] != '\0'; ++Length) {
    ASSERT (Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  }
  return Length;
}

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxChars) {
  if (String == nullptr || MaxChars == 0) {
    return 0;
  }
  // Reads at most MaxChars characters: the buffer need not be terminated.
  UINTN Length = 0;
  while (Length < MaxChars && String[Length] != '\0') {
    ++Length;
  }
  return Length;
}

UINTN AsciiStrSize(const CHAR8 *String) {
  return AsciiLength(String) + 1;
}

INTN AsciiCompareN(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  ASSERT (AsciiStrSize (FirstString));
  ASSERT (AsciiStrSize (SecondString));
  ASSERT (Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);

  while (*FirstString != '\0' && *SecondString != '\0' && *FirstString == *SecondString &&
         Length > 1) {
    ++FirstString;
    ++SecondString;
    --Length;
  }
  return static_cast<INTN>(*FirstString) - static_cast<INTN>(*SecondString);
}
