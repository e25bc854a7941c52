// Debug messages and assertion reports on the console port: levels, the probe, the missing
// console, the 255-character cut, CR LF, the assertion line and the SEV byte path.
#include <Host/Testing/MachineTest.h>
#include <Library/DebugLib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using keru::test::AssertionLine;
using keru::test::MachineTest;
using keru::test::RunUntilDeadLoop;
using sim::Access;

// Checks compiled in this file report this path, without the extension, so it has to change if the
// file is moved or renamed.
constexpr const char *kThisPath = "Tests/MdePkg/Library/KeruDebugLib/DebugOutputTest";

// Reads count as well as writes, so a test that allows no port access also catches a repeated
// probe.
bool IsPortAccess(Access Kind) {
  return Kind == Access::PortRead || Kind == Access::PortWrite || Kind == Access::PortReadString ||
         Kind == Access::PortWriteString;
}

// Writes to the console port, single or string.
UINTN ConsoleWrites(const sim::Machine &Machine) {
  // This counts log entries, not bytes: a whole message sent as one string write adds 1.
  UINTN Count = 0;
  for (const auto &Entry : Machine.Log()) {
    Count += (Entry.Kind == Access::PortWrite || Entry.Kind == Access::PortWriteString) &&
             Entry.Address == DebugIoPort;
  }
  return Count;
}

// 300 characters that show where a cut falls.
std::string LongText() {
  // The letters repeat every 26, so a cut shows by its last letter: index 254 is 'U' (254 % 26 =
  // 20), and a text cut one later would end in 'V'.
  std::string Text;
  for (UINTN Index = 0; Index < 300; ++Index) {
    Text.push_back(static_cast<char>('A' + Index % 26));
  }
  return Text;
}

class DebugOutputTest : public MachineTest {
 protected:
  // A machine whose console reads back 0xFF, probed as a module entry would.
  void DetachConsole() {
    // The probe has to come last, because DebugPortPresent keeps what the port answered at the
    // time of the probe; detaching the console alone would not change it.
    Machine().Reset();
    Machine().AttachConsole(false);
    DebugPortProbe();
  }
};

struct LevelCase {
  UINTN Level;
  bool Emitted;
};

TEST_F(DebugOutputTest, OnlyLevelsInTheMaskAreEmitted) {
  const LevelCase Cases[] = {
      {DebugLevelVerbose, false},
      {0x00000100, false},
      {0x1, true},
      {0x8, true},
      {DebugLevelInfo, true},
      {DebugLevelError, true},
      {DebugLevelError | DebugLevelInfo, true},
      {DebugLevelError | DebugLevelVerbose, true},
  };
  for (const LevelCase &Case : Cases) {
    Machine().ClearLog();
    Machine().ClearConsole();
    DebugMessage(Case.Level, "level %x\n", Case.Level);
    if (Case.Emitted) {
      char Expected[64];
      snprintf(Expected, sizeof(Expected), "level %llX\r\n", Case.Level);
      EXPECT_EQ(Console(), Expected);
    } else {
      // Masked before anything else: not even the SEV test runs.
      EXPECT_TRUE(Machine().Log().empty()) << "level 0x" << std::hex << Case.Level;
      EXPECT_EQ(Console(), "");
    }
  }
}

// Both outcomes are tried, since a probe that left the flag alone would pass one of them by
// chance.
TEST_F(DebugOutputTest, ProbeReadsThePortOnce) {
  for (bool Attached : {true, false}) {
    Machine().Reset();
    Machine().AttachConsole(Attached);
    DebugPortProbe();
    EXPECT_EQ(DebugPortPresent, Attached ? TRUE : FALSE);
    // This one must be an ASSERT: the lines after it index the first entry, which an empty log
    // does not have.
    ASSERT_EQ(Machine().Log().size(), 1u);
    EXPECT_EQ(Machine().Log()[0].Kind, Access::PortRead);
    EXPECT_EQ(Machine().Log()[0].Address, DebugIoPort);
    EXPECT_EQ(Machine().Log()[0].Width, 1u);
  }
}

TEST_F(DebugOutputTest, WithoutConsoleNothingIsWrittenAndAssertionsHangSilently) {
  DetachConsole();
  EXPECT_EQ(DebugPortPresent, FALSE);
  // Even a message at an enabled level has to be dropped without touching the port; the write
  // count at the end covers it and the assertion together.
  DebugMessage(DebugLevelError, "%a: lost\n", "Entry");
  auto Stop = RunUntilDeadLoop([] { ASSERT_EFI_ERROR (EFI_NOT_FOUND); });
  ASSERT_TRUE(Stop.has_value()) << "a failed check must still stop";
  EXPECT_EQ(*Stop, "");
  EXPECT_EQ(ConsoleWrites(Machine()), 0u);
  EXPECT_EQ(Machine().DeadLoops, 1u);
}

TEST_F(DebugOutputTest, LongMessageArrivesAsItsFirst255Characters) {
  const std::string Text = LongText();
  // The text goes in once as an argument and once as the format itself, which works because it
  // holds no percent sign. Both ways are cut at the same place.
  DebugMessage(DebugLevelInfo, "%a", Text.c_str());
  EXPECT_EQ(Console(), Text.substr(0, 255));
  Machine().ClearConsole();
  DebugMessage(DebugLevelInfo, Text.c_str());
  EXPECT_EQ(Console(), Text.substr(0, 255));
}

TEST_F(DebugOutputTest, NewlineLeavesAsCarriageReturnLineFeed) {
  DebugMessage(DebugLevelInfo, "%a: done\n", "ExtractConfig");
  EXPECT_EQ(Console(), "ExtractConfig: done\r\n");
  Machine().ClearConsole();
  DebugMessage(DebugLevelError, "a\nb\n");
  EXPECT_EQ(Console(), "a\r\nb\r\n");
}

// Only port accesses are ruled out here, not log entries in general, because a message at an
// enabled level may do other logged work before it turns out to be empty.
TEST_F(DebugOutputTest, EmptyMessageMakesNoPortAccess) {
  DebugMessage(DebugLevelError, "");
  for (const auto &Entry : Machine().Log()) {
    EXPECT_FALSE(IsPortAccess(Entry.Kind));
  }
}

TEST_F(DebugOutputTest, AssertionLineFormat) {
  // The call is made directly, not through a macro, so path, line and condition are fixed values
  // and only the layout of the line is tested.
  auto Stop = RunUntilDeadLoop(
      [] { AssertionFailed("MdePkg/Library/BaseLib/String", 192, "Buffer != ((void *) 0)"); });
  ASSERT_TRUE(Stop.has_value());
  EXPECT_EQ(*Stop, "ASSERT MdePkg/Library/BaseLib/String(192): Buffer != ((void *) 0)\r\n");
  EXPECT_EQ(Machine().DeadLoops, 1u);
}

TEST_F(DebugOutputTest, CheckPrintsItsSourcePathLineAndConditionAsWritten) {
  const void *Buffer = nullptr;
  // The check must stay on the very next line, or the expected number no longer matches. The same
  // holds for the two status tests below.
  const UINTN Line = __LINE__ + 1;
  auto Stop = RunUntilDeadLoop([&] { ASSERT (Buffer != ((void *) 0)); });
  ASSERT_TRUE(Stop.has_value());
  EXPECT_EQ(*Stop, AssertionLine(kThisPath, Line, "Buffer != ((void *) 0)"));
}

TEST_F(DebugOutputTest, LongAssertionLineIsCutTo255Characters) {
  const std::string Condition = LongText();
  auto Stop = RunUntilDeadLoop([&] { AssertionFailed("File", 1, Condition.c_str()); });
  ASSERT_TRUE(Stop.has_value());
  // The prefix "ASSERT File(1): " takes 16 characters, so 239 of the condition remain, and the
  // closing CR LF is cut off as well.
  EXPECT_EQ(*Stop, ("ASSERT File(1): " + Condition).substr(0, 255));
}

// The dead loop is still entered and counted once; releasing it only lets the call return.
TEST_F(DebugOutputTest, ReleasedAssertionReturnsToTheCaller) {
  Machine().ReleaseDeadLoop = true;
  AssertionFailed("File", 7, "Condition");
  EXPECT_EQ(Console(), "ASSERT File(7): Condition\r\n");
  EXPECT_EQ(Machine().DeadLoops, 1u);
}

// The two status checks, each in a function of its own, at the line noted above it.
constexpr UINTN kEfiErrorLine = __LINE__ + 2;
void CheckEfiStatus(EFI_STATUS Status) {
  ASSERT_EFI_ERROR (Status);
}
constexpr UINTN kReturnErrorLine = __LINE__ + 2;
void CheckReturnStatus(RETURN_STATUS Status) {
  ASSERT_RETURN_ERROR (Status);
}

struct StatusCheckCase {
  const char *Name;
  void (*Check)(UINTN Status);
  UINTN Error;
  std::string Stop;  // the whole console at the stop for Error
};

TEST_F(DebugOutputTest, StatusChecksStopOnErrorsOnlyAndPrintTheStatusFirst) {
  const StatusCheckCase Cases[] = {
      {"ASSERT_EFI_ERROR", CheckEfiStatus, EFI_NOT_FOUND,
       "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
           AssertionLine(kThisPath, kEfiErrorLine, "!EFI_ERROR (Status)")},
      // The condition printed is the macro's own, whatever the argument is called.
      {"ASSERT_RETURN_ERROR", CheckReturnStatus, EFI_UNSUPPORTED,
       "\r\nASSERT_RETURN_ERROR (Status = Unsupported)\r\n" +
           AssertionLine(kThisPath, kReturnErrorLine, "!RETURN_ERROR (PcdStatus)")},
  };
  for (const StatusCheckCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Machine().ClearLog();
    Machine().ClearConsole();
    auto Stop = RunUntilDeadLoop([&] { Case.Check(Case.Error); });
    ASSERT_TRUE(Stop.has_value());
    EXPECT_EQ(*Stop, Case.Stop);

    // Success and warnings (the high bit clear) pass without a word.
    Machine().ClearLog();
    Machine().ClearConsole();
    for (UINT64 Status : {UINT64{0}, UINT64{1}, UINT64{2}, UINT64{3}, UINT64{4}, UINT64{5},
                          UINT64{0x7FFFFFFFFFFFFFFFULL}}) {
      auto Passed = RunUntilDeadLoop([&] { Case.Check(Status); });
      EXPECT_FALSE(Passed.has_value()) << "status 0x" << std::hex << Status;
    }
    EXPECT_TRUE(Machine().Log().empty());
    EXPECT_EQ(Console(), "");
  }
}

struct SevCase {
  const char *Name;
  bool SevActive;
  bool SevEsActive;
  bool Unrolled;
};

// Under SEV without SEV-ES every byte leaves with its own OUT; otherwise one REP OUTSB
// carries the message. The console sees the same bytes either way.
TEST_F(DebugOutputTest, SevWithoutSevEsSendsTheSameBytesOneOutPerByte) {
  const SevCase Cases[] = {
      {"no SEV", false, false, false},
      {"SEV without SEV-ES", true, false, true},
      {"SEV with SEV-ES", true, true, false},
  };
  const std::string Expected = "ASSERT_EFI_ERROR (Status = Not Found)\r\n";
  for (const SevCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // SEV is configured before the log is cleared, so that the log holds only what the message
    // itself causes.
    Machine().ConfigureSev(Case.SevActive, Case.SevEsActive);
    Machine().ClearLog();
    Machine().ClearConsole();
    DebugMessage(DebugLevelError, "ASSERT_EFI_ERROR (Status = %r)\n", EFI_NOT_FOUND);
    EXPECT_EQ(Console(), Expected);

    // The bytes of single writes are gathered in log order, so their order is checked as well as
    // their number.
    std::string Sent;
    UINTN Singles = 0;
    UINTN Strings = 0;
    for (const auto &Entry : Machine().Log()) {
      if (Entry.Kind == Access::PortWrite && Entry.Address == DebugIoPort) {
        EXPECT_EQ(Entry.Width, 1u);
        Sent.push_back(static_cast<char>(Entry.Value));
        ++Singles;
      } else if (Entry.Kind == Access::PortWriteString && Entry.Address == DebugIoPort) {
        EXPECT_EQ(Entry.Width, 1u);
        // One string write has to carry the full message, CR LF included: 39 bytes here. In the
        // unrolled case the same 39 bytes make 39 entries.
        EXPECT_EQ(Entry.Count, Expected.size());
        ++Strings;
      }
    }
    // Both counts are checked in either case, so a message sent partly one way and partly the
    // other fails.
    if (Case.Unrolled) {
      EXPECT_EQ(Singles, Expected.size());
      EXPECT_EQ(Sent, Expected);
      EXPECT_EQ(Strings, 0u);
    } else {
      EXPECT_EQ(Singles, 0u);
      EXPECT_EQ(Strings, 1u);
    }
  }
}

}  // namespace
