// Name lists padded to a column of 25 (NameColumn.h), compiled alone by negative-compile tests
// (CMakeLists.txt): with a macro defined, a list with one name too long; without one, a list
// whose names fit, the longest exactly, padded as the lines show them.
#include <UefiCpuPkg/Universal/Acpi/wakeboot/NameColumn.h>

namespace {

#if defined(MIDDLE_NAME_PAST_COLUMN)
constexpr CHAR8 kNames[] = "Signature\0Stack Base Address Of The Rec\0Stack Size";
constexpr auto kColumn = keru::wakeboot::PadNames<kNames, 3, 25>();
#elif defined(LAST_NAME_PAST_COLUMN)
constexpr CHAR8 kNames[] = "Signature\0Stack Base\0Stack Size Of The Whole Record";
constexpr auto kColumn = keru::wakeboot::PadNames<kNames, 3, 25>();
#else
constexpr CHAR8 kNames[] = "Signature\0Stack Base Address Of The\0Stack Size";
constexpr auto kColumn = keru::wakeboot::PadNames<kNames, 3, 25>();
constexpr CHAR8 kPadded[] =
    "Signature                \0Stack Base Address Of The\0Stack Size               ";
static_assert(sizeof(kColumn.Text) == sizeof(kPadded));

consteval bool Padded() {
  for (UINTN Index = 0; Index < sizeof(kPadded); ++Index) {
    if (kColumn.Text[Index] != kPadded[Index]) {
      return false;
    }
  }
  return true;
}
static_assert(Padded());
#endif

}  // namespace
