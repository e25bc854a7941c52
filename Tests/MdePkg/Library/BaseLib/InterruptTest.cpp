// Saving and restoring the interrupt flag.
#include <Host/Testing/MachineTest.h>
#include <Library/BaseLib.h>

namespace {

using keru::test::MachineTest;

class InterruptTest : public MachineTest, public ::testing::WithParamInterface<bool> {};

// Suspend reports the state it found and leaves interrupts disabled; passing its result to
// Restore brings that state back.
TEST_P(InterruptTest, SuspendThenRestoreReturnsToThePreviousState) {
  const bool InitiallyEnabled = GetParam();
  Machine().SetInterruptsEnabled(InitiallyEnabled);

  const BOOLEAN WereEnabled = SuspendInterrupts();
  EXPECT_EQ(WereEnabled, InitiallyEnabled ? TRUE : FALSE);
  EXPECT_FALSE(Machine().InterruptsEnabled());

  EXPECT_EQ(RestoreInterrupts(WereEnabled), WereEnabled);
  EXPECT_EQ(Machine().InterruptsEnabled(), InitiallyEnabled);
}

TEST_P(InterruptTest, RestoreSetsTheRequestedState) {
  Machine().SetInterruptsEnabled(GetParam());
  EXPECT_EQ(RestoreInterrupts(TRUE), TRUE);
  EXPECT_TRUE(Machine().InterruptsEnabled());
  EXPECT_EQ(RestoreInterrupts(FALSE), FALSE);
  EXPECT_FALSE(Machine().InterruptsEnabled());
}

INSTANTIATE_TEST_SUITE_P(InitialState, InterruptTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &Info) {
                           return Info.param ? "Enabled" : "Disabled";
                         });

}  // namespace
