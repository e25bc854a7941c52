// Shared fixture for host tests: a freshly reset simulated machine with the debug console
// attached and probed, helpers that turn DeadLoop into something a test can assert on, and
// EXPECT_SAME_BYTES for byte areas.
#pragma once

#include <Host/Machine/SimMachine.h>
#include <Host/Testing/SameBytes.h>
#include <Library/DebugLib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace keru::test {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  sim::Machine &Machine() { return sim::TheMachine(); }
  const std::string &Console() { return sim::TheMachine().Console(); }
};

// Runs Body. When it reaches DeadLoop, returns the console text printed by then; when it
// returns normally, returns nothing.
template <typename Body>
std::optional<std::string> RunUntilDeadLoop(Body &&Run) {
  try {
    Run();
  } catch (const sim::DeadLoopReached &Stop) {
    return Stop.Console;
  }
  return std::nullopt;
}

// The line AssertionFailed prints for a check.
std::string AssertionLine(const std::string &Path, UINTN Line, const std::string &Condition);

// True when Console ends with an assertion line for Path and Condition at any line number
// (for checks whose line is simply where the check stands).
bool EndsWithAssertion(const std::string &Console, const std::string &Path,
                       const std::string &Condition);

// True when Console is exactly Count assertion lines for Path and Condition, each at any line
// number (a check that a debugger released Count times, or one stop and nothing else).
bool ConsistsOfAssertions(const std::string &Console, const std::string &Path,
                          const std::string &Condition, UINTN Count = 1);

}  // namespace keru::test

// Expects Statement to stop at DeadLoop with console output ending in Expected.
#define EXPECT_DEAD_LOOP_WITH(Statement, Expected)                                 \
  do {                                                                             \
    auto KeruStop = ::keru::test::RunUntilDeadLoop([&] { Statement; });            \
    ASSERT_TRUE(KeruStop.has_value()) << "expected a failed check";                \
    EXPECT_TRUE(KeruStop->size() >= std::string(Expected).size() &&                \
                KeruStop->compare(KeruStop->size() - std::string(Expected).size(), \
                                  std::string::npos, Expected) == 0)               \
        << "console: " << *KeruStop;                                               \
  } while (0)

// Expects Statement to stop at DeadLoop after an assertion line for Path and Condition,
// whatever its line number.
#define EXPECT_ASSERTION(Statement, Path, Condition)                         \
  do {                                                                       \
    auto KeruStop = ::keru::test::RunUntilDeadLoop([&] { Statement; });      \
    ASSERT_TRUE(KeruStop.has_value()) << "expected a failed check";          \
    EXPECT_TRUE(::keru::test::EndsWithAssertion(*KeruStop, Path, Condition)) \
        << "console: " << *KeruStop;                                         \
  } while (0)
