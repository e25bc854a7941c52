/*
 * Compares two byte areas and, when they differ, builds a message that shows where. One pass
 * counts the differing bytes and notes the first; a short hex row of each side is then printed
 * around it, with carets under the bytes that differ. The label, the indent and the
 * three-character width of each byte must agree, or the carets no longer line up.
 */
#include "SameBytes.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace keru::test {

namespace {

constexpr std::size_t kRowBytes = 16;

// "4C 42 47 53" for Count bytes of Area from Start.
std::string HexRow(const std::uint8_t *Area, std::size_t Start, std::size_t Count) {
  std::string Row;
  for (std::size_t Index = 0; Index < Count; ++Index) {
    // Holds a space, two digits and the terminator.
    char Byte[4];
    std::snprintf(Byte, sizeof(Byte), "%s%02X", Index == 0 ? "" : " ",
                  static_cast<unsigned>(Area[Start + Index]));
    Row += Byte;
  }
  return Row;
}

std::string Hex(std::size_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%zX", Value);
  return Text;
}

}  // namespace

::testing::AssertionResult SameBytesFormat(const char *ActualText, const char *ExpectedText,
                                           const char *SizeText, const void *Actual,
                                           const void *Expected, std::size_t Size) {
  const auto *Got = static_cast<const std::uint8_t *>(Actual);
  const auto *Want = static_cast<const std::uint8_t *>(Expected);
  std::size_t First = Size;
  std::size_t Differing = 0;
  for (std::size_t Offset = 0; Offset < Size; ++Offset) {
    if (Got[Offset] != Want[Offset]) {
      // Only the first mismatch sets First; later ones just add to the count.
      First = Differing == 0 ? Offset : First;
      ++Differing;
    }
  }
  // Also the result for a Size of 0, where neither pointer is read.
  if (Differing == 0) {
    return ::testing::AssertionSuccess();
  }

  // A row that starts on an 8-byte boundary at most 8 bytes before the first difference.
  const std::size_t Start = First < 8 ? 0 : (First & ~std::size_t{7}) - 8;
  // Shortens the row at the end of the areas. With Size 20 and the first difference at 17, the row
  // starts at 8 and shows 12 bytes.
  const std::size_t Count = Size - Start < kRowBytes ? Size - Start : kRowBytes;
  std::string Marks;
  for (std::size_t Offset = Start; Offset < Start + Count; ++Offset) {
    // Each mark is as wide as two hex digits and their space.
    Marks += Got[Offset] != Want[Offset] ? "^^ " : "   ";
  }
  const std::string Label = "  at " + Hex(Start) + ": ";
  const std::string Indent(Label.size(), ' ');
  // A size written as a plain number would only repeat itself, so its source text is added just
  // when it differs, as for a sizeof expression.
  const std::string SizeNote =
      std::to_string(Size) == SizeText ? "" : std::string(" (") + SizeText + ")";
  return ::testing::AssertionFailure()
         << ActualText << " and " << ExpectedText << " differ in " << Differing << " of " << Size
         << " bytes" << SizeNote << ", first at offset " << Hex(First) << " (" << First << ")\n"
         << Label << "actual   " << HexRow(Got, Start, Count) << "\n"
         << Indent << "expected " << HexRow(Want, Start, Count) << "\n"
         << Indent << "         " << Marks.substr(0, Marks.find_last_not_of(' ') + 1);
}

}  // namespace keru::test
