// EXPECT_SAME_BYTES: what its failure message says about two byte areas.
#include <Host/Testing/SameBytes.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using keru::test::SameBytesFormat;

std::string Message(const void *Actual, const void *Expected, std::size_t Size,
                    const char *SizeText = "Size") {
  const ::testing::AssertionResult Result =
      SameBytesFormat("Actual", "Expected", SizeText, Actual, Expected, Size);
  return Result ? "" : Result.message();
}

TEST(SameBytesTest, EqualAreasPass) {
  const std::array<std::uint8_t, 4> Area = {1, 2, 3, 4};
  EXPECT_EQ(Message(Area.data(), Area.data(), Area.size()), "");
  EXPECT_EQ(Message(nullptr, nullptr, 0), "");
}

TEST(SameBytesTest, MessageShowsTheFirstDifferenceInARowOfBothSides) {
  std::array<std::uint8_t, 48> Actual{};
  std::array<std::uint8_t, 48> Expected{};
  for (std::size_t Offset = 0; Offset < Actual.size(); ++Offset) {
    Actual[Offset] = Expected[Offset] = static_cast<std::uint8_t>(Offset);
  }
  Actual[0x1A] = 0xEE;
  Actual[0x2F] = 0xFF;  // beyond the row shown, counted all the same
  EXPECT_EQ(Message(Actual.data(), Expected.data(), Actual.size()),
            "Actual and Expected differ in 2 of 48 bytes (Size), first at offset 0x1A (26)\n"
            "  at 0x10: actual   10 11 12 13 14 15 16 17 18 19 EE 1B 1C 1D 1E 1F\n"
            "           expected 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\n"
            "                                                  ^^");
}

TEST(SameBytesTest, RowStopsAtTheEndOfTheAreas) {
  const std::array<std::uint8_t, 4> Actual = {0x4C, 0x42, 0x58, 0x53};
  EXPECT_EQ(Message(Actual.data(), "LBGS", 4, "4"),
            "Actual and Expected differ in 1 of 4 bytes, first at offset 0x2 (2)\n"
            "  at 0x0: actual   4C 42 58 53\n"
            "          expected 4C 42 47 53\n"
            "                         ^^");
}

}  // namespace
