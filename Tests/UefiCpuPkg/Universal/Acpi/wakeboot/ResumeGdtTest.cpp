// The resume GDT and its loading.
#include "WakebootTest.h"

#include <cstring>

namespace {

using keru::test::WakebootTest;
using sim::Access;

class ResumeGdtTest : public WakebootTest {};

TEST_F(ResumeGdtTest, DescriptorsInMemoryOrder) {
  const UINT8 Expected[9][8] = {
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xCF, 0x00}, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0x8F, 0x00},
      {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x8F, 0x00}, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xAF, 0x00},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
  static_assert(sizeof(Expected) == sizeof(ResumeGdt));
  EXPECT_EQ(std::memcmp(ResumeGdt, Expected, sizeof(Expected)), 0);
  const auto *Image = reinterpret_cast<const UINT8 *>(&ResumeGdtr);
  EXPECT_EQ(Image[0], 0x47);
  EXPECT_EQ(Image[1], 0x00);
  UINT64 Base;
  std::memcpy(&Base, Image + 2, sizeof(Base));
  EXPECT_EQ(Base, reinterpret_cast<UINT64>(ResumeGdt));
}

TEST_F(ResumeGdtTest, LoadKeepsInterruptsOffAroundTheDataSelectors) {
  for (bool Enabled : {true, false}) {
    Machine().SetInterruptsEnabled(Enabled);
    Machine().ClearLog();
    sim::TheModes().Reset();
    LoadResumeGdt();

    const auto &Log = Machine().Log();
    ASSERT_EQ(Log.size(), 3u);
    EXPECT_EQ(Log[0].Kind, Access::InterruptsDisabled);
    EXPECT_EQ(Log[1].Kind, Access::GdtLoad);
    EXPECT_EQ(Log[1].Address, reinterpret_cast<UINT64>(ResumeGdt));
    EXPECT_EQ(Log[1].Value, 0x47u);
    EXPECT_EQ(Log[2].Kind, Enabled ? Access::InterruptsEnabled : Access::InterruptsDisabled);
    EXPECT_EQ(Machine().InterruptsEnabled(), Enabled);

    // DS, ES, FS, GS and SS, in that order, between the LGDT and the restore; CS untouched.
    const auto &Modes = sim::TheModes().Log();
    ASSERT_EQ(Modes.size(), 5u);
    for (UINT64 Index = 0; Index < 5; ++Index) {
      EXPECT_EQ(Modes[Index].Kind, sim::ModeAccess::DataSelectorLoad);
      EXPECT_EQ(Modes[Index].Register, Index);
      EXPECT_EQ(Modes[Index].Value, 0x18u);
      EXPECT_EQ(Modes[Index].MachineLogPosition, 2u);
    }
    EXPECT_EQ(sim::TheModes().State.Cs, 0x38);
  }
}

}  // namespace
