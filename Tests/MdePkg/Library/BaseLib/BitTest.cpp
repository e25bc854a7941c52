// The guarded 64-bit left shift.
#include <Host/Testing/MachineTest.h>
#include <Library/BaseLib.h>

namespace {

using keru::test::ConsistsOfAssertions;
using keru::test::MachineTest;

constexpr const char *kShiftPath = "MdePkg/Library/BaseLib/LShiftU64";

struct ShiftCase {
  UINT64 Value;
  UINTN Count;
  UINT64 Expected;
};

class BitTest : public MachineTest {};

TEST_F(BitTest, ShiftLeft) {
  const ShiftCase Cases[] = {
      {1, 0, 1},
      {1, 63, 0x8000000000000000ULL},
      {0x8000000000000001ULL, 1, 2},
      {0xFF, 60, 0xF000000000000000ULL},
      {0x00000000FFFFFFFFULL, 32, 0xFFFFFFFF00000000ULL},
  };
  for (const ShiftCase &Case : Cases) {
    EXPECT_EQ(ShiftLeft64(Case.Value, Case.Count), Case.Expected) << "count " << Case.Count;
  }
  EXPECT_EQ(Machine().DeadLoops, 0u);
}

TEST_F(BitTest, CountOf64Fails) {
  EXPECT_ASSERTION(ShiftLeft64(1, 64), kShiftPath, "Count < 64");
}

TEST_F(BitTest, ReleasedCheckShiftsByCountModulo64) {
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(ShiftLeft64(0x5, 64), 0x5u);
  EXPECT_EQ(ShiftLeft64(0x5, 65), 0xAu);
  EXPECT_EQ(ShiftLeft64(1, 127), 0x8000000000000000ULL);
  EXPECT_EQ(Machine().DeadLoops, 3u);
  EXPECT_TRUE(ConsistsOfAssertions(Console(), kShiftPath, "Count < 64", 3)) << Console();
}

}  // namespace
