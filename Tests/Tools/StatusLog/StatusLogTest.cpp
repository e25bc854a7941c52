// The status log reader on HOB lists that relayhub and traillog filled in the host build,
// and on files that are no sound HOB list.
#include <Host/Testing/PeiCoreTest.h>
#include <Library/HobLib.h>
#include <MdeModulePkg/Universal/ReportStatusCodeRouter/Pei/relayhub.h>
#include <MdeModulePkg/Universal/StatusCodeHandler/Pei/traillog.h>
#include <Tools/StatusLog/StatusLog.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using keru::test::PeiCoreTest;

constexpr EFI_GUID kWakebootCallerId = {
    0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

// Does no work, since the tests need only its address, which the handler table must show in slot
// 2.
EFI_STATUS EFIAPI OtherHandler(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                               EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                               const EFI_STATUS_CODE_DATA *) {
  return EFI_SUCCESS;
}
// Registered and then removed, to leave an emptied slot between two used ones.
EFI_STATUS EFIAPI LeavingHandler(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                 EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                                 const EFI_STATUS_CODE_DATA *) {
  return EFI_SUCCESS;
}

// Shared by the in-process reader and the built tool, so both can be checked in the same way.
struct Result {
  int Status;
  std::string Out;
  std::string Err;
};

// Runs the reader in this process. "hobs.bin" is only a label, which the reader puts before its
// error messages; no such file is opened.
Result Read(const std::vector<UINT8> &Image) {
  std::ostringstream Out;
  std::ostringstream Err;
  const int Status = statuslog::PrintStatusLog(Image, "hobs.bin", Out, Err);
  return {Status, Out.str(), Err.str()};
}

// Handler addresses differ between builds and runs, so the expected text is put together with
// this, in the table's form of 16 digits.
std::string Hex(UINT64 Value) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%016llX", static_cast<unsigned long long>(Value));
  return Text;
}

class StatusLogTest : public PeiCoreTest {
 protected:
  // A PEI phase in the double: the router, the log, two more handlers (one gone again) and
  // the status codes of an S3 resume reported through the PEI service.
  void RunModules() {
    // The router goes first because the log registers its handler with it, which takes slot 0. The
    // ASSERT macros return from this helper only, not from the test that called it.
    ASSERT_EQ(Core().RunPeim(RelayhubEntry), EFI_SUCCESS);
    ASSERT_EQ(Core().RunPeim(TraillogEntry), EFI_SUCCESS);
    ASSERT_EQ(RouterRegister(LeavingHandler), EFI_SUCCESS);
    ASSERT_EQ(RouterRegister(OtherHandler), EFI_SUCCESS);
    // Leaving after OtherHandler has joined keeps that one in slot 2 and makes slot 1 a gap, so
    // the table has 3 slots used but 2 handlers.
    ASSERT_EQ(RouterUnregister(LeavingHandler), EFI_SUCCESS);
  }
  void Report(UINT32 Type, UINT32 Value) {
    ASSERT_EQ(Core().ReportStatusCode(Type, Value, 0, &kWakebootCallerId, nullptr), EFI_SUCCESS);
  }
  // The HOB must be in the list: the result is a plain pointer difference, with no check for a
  // failed search.
  UINTN OffsetOf(const EFI_GUID &Guid) {
    return static_cast<UINTN>(static_cast<UINT8 *>(FindFirstGuidHob(&Guid)) -
                              static_cast<UINT8 *>(Core().HobList()));
  }
};

TEST_F(StatusLogTest, PrintsTheLogAndTheTablesTheModulesLeft) {
  RunModules();
  // The low byte of the type gives the kind (1 progress, 2 error, 3 debug) and the top bits the
  // severity. The value splits into class, subclass and operation: 0x03031005 is 03, 03 and
  // 0x1005. The first two reports share this value but differ in type, so the same operation must
  // be named once as a boot script and once as a failed resume.
  Report(0x00000001, 0x03031005);
  Report(0x80000002, 0x03031005);
  Report(0x40000002, 0x03031003);
  Report(0x00000001, 0x03031006);
  Report(0x80000002, 0x03031004);
  // A subclass and operation without a name, to show that the reader falls back to the bare
  // numbers.
  Report(0x00000003, 0x01020304);

  const Result Printed = Read(Core().HobListBytes());
  EXPECT_EQ(Printed.Status, statuslog::kExitOk);
  EXPECT_EQ(Printed.Err, "");
  // The offsets follow from the sizes before them: the PHIT takes 56 bytes (0x38), and the table
  // 24 for the GUID header, 8 for the count and 64 times 8 for the slots, 544 in all, which leads
  // to 0x258. The expected text and the malformed cases rely on both.
  ASSERT_EQ(OffsetOf(HandlerTableGuid), 0x38u);
  ASSERT_EQ(OffsetOf(MemoryLogGuid), 0x258u);
  EXPECT_EQ(Printed.Out,
            "HOB list: 4 HOBs in 1664 bytes\n"
            "\n"
            "Handler table 1 (HandlerTable HOB at offset 0x38): 3 of 64 slots used, 2 handlers\n"
            "  slot  0  " +
                Hex(reinterpret_cast<UINT64>(MemoryLogHandler)) +
                "\n"
                "  slot  1  (emptied)\n"
                "  slot  2  " +
                Hex(reinterpret_cast<UINT64>(OtherHandler)) +
                "\n"
                "\n"
                "Status code log (MemoryLog HOB at offset 0x258): 6 records, oldest first\n"
                "  capacity 85, next record 6, wrapped 0 times\n"
                "      #  type        kind              value       class           subclass       "
                "   operation                     instance\n"
                "      1  0x00000001  progress          0x03031005  software        PEI module     "
                "   0x1005 S3 boot script         0\n"
                "      2  0x80000002  error (major)     0x03031005  software        PEI module     "
                "   0x1005 S3 resume failed       0\n"
                "      3  0x40000002  error (minor)     0x03031003  software        PEI module     "
                "   0x1003 S3 boot script error   0\n"
                "      4  0x00000001  progress          0x03031006  software        PEI module     "
                "   0x1006 OS wake                0\n"
                "      5  0x80000002  error (major)     0x03031004  software        PEI module     "
                "   0x1004 S3 OS wake error       0\n"
                "      6  0x00000003  debug             0x01020304  peripheral      subclass 0x02  "
                "   0x0304                        0\n");
}

TEST_F(StatusLogTest, WrappedLogStartsAtItsOldestRecord) {
  RunModules();
  // The log has 85 slots, so reports 86 to 90 overwrite slots 0 to 4. The next record is then 5,
  // and slot 5 holds report 6, the oldest one left. Counting from 1 puts the report's number into
  // the low byte of its value.
  for (UINT32 Count = 1; Count <= 90; ++Count) {
    Report(0x00000001, 0x03030000 | Count);
  }
  const Result Printed = Read(Core().HobListBytes());
  EXPECT_EQ(Printed.Status, statuslog::kExitOk);
  EXPECT_NE(Printed.Out.find(
                "85 records, oldest first\n"
                "  capacity 85, next record 5, wrapped 1 times (older records were overwritten)\n"),
            std::string::npos)
      << Printed.Out;
  // Report 6 is the oldest left, report 90 the newest.
  EXPECT_NE(Printed.Out.find("      1  0x00000001  progress          0x03030006"),
            std::string::npos)
      << Printed.Out;
  // 0x5A is 90, the last report.
  EXPECT_NE(Printed.Out.find("     85  0x00000001  progress          0x0303005A"),
            std::string::npos)
      << Printed.Out;
  // Report 5 was the last to be overwritten, so its value must be gone.
  EXPECT_EQ(Printed.Out.find("0x03030005"), std::string::npos);
}

// RunModules is not called, so the list holds just the 56-byte PHIT and the 8-byte end HOB.
// Missing tables are a finding, not an error: the exit status is still kExitOk.
TEST_F(StatusLogTest, SaysWhatIsMissing) {
  const Result Printed = Read(Core().HobListBytes());
  EXPECT_EQ(Printed.Status, statuslog::kExitOk);
  EXPECT_EQ(Printed.Out,
            "HOB list: 2 HOBs in 64 bytes\n"
            "\n"
            "No handler table (HandlerTable HOB): the status code router did not run.\n"
            "\n"
            "No status code log (MemoryLog HOB): the memory status code handler did not run.\n");
}

// One way to damage the sound list, with the exact message it must cause. Error leaves out the
// file label and the newline, which the test adds.
struct Malformed {
  const char *Name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*Damage)(std::vector<UINT8> &Image);
  std::string Error;
  bool TableStillShown;  // the sound HOBs before the damage are still decoded
};

// Overwrites bytes in place and never grows the list, so Offset plus the size of the value must
// lie inside it. memcpy avoids any demand on alignment.
void Store16(std::vector<UINT8> &Image, UINTN Offset, UINT16 Value) {
  std::memcpy(&Image[Offset], &Value, 2);
}
void Store64(std::vector<UINT8> &Image, UINTN Offset, UINT64 Value) {
  std::memcpy(&Image[Offset], &Value, 8);
}

// Offsets in the list RunModules leaves: PHIT at 0, HandlerTable at 0x38, MemoryLog at 0x258,
// end HOB at 0x678.
const Malformed kMalformed[] = {
    {"empty file", [](std::vector<UINT8> &Image) { Image.clear(); },
     "not a HOB list: 0 bytes, fewer than the 8 bytes of one HOB header", false},
    {"text file",
     [](std::vector<UINT8> &Image) {
       // The terminating zero is left out, as in a real text file. The first two bytes, 'h' (0x68)
       // and 'e' (0x65), read as the little-endian type 0x6568.
       const char Text[] = "hello, world\n";
       Image.assign(Text, Text + sizeof(Text) - 1);
     },
     "not a HOB list: the first HOB has type 0x6568, which is no HOB type", false},
    {"first HOB of length 3", [](std::vector<UINT8> &Image) { Store16(Image, 2, 3); },
     "not a HOB list: HOB at offset 0x0 (type 0x0001) has length 3; a HOB is a multiple of 8 "
     "bytes, at least 8",
     false},
    {"cut inside a HOB", [](std::vector<UINT8> &Image) { Image.resize(0x258 + 100); },
     "HOB at offset 0x258 (type 0x0004) has length 1056, which runs past the end of the file (100 "
     "bytes left)",
     true},
    {"cut inside a header", [](std::vector<UINT8> &Image) { Image.resize(0x258 + 4); },
     "truncated HOB at offset 0x258: 4 bytes left, a HOB header needs 8", true},
    {"no end HOB", [](std::vector<UINT8> &Image) { Image.resize(0x678); },
     "the HOB list stops at offset 0x678 without an end-of-HOB-list HOB (type 0xFFFF)", true},
    {"length past the end", [](std::vector<UINT8> &Image) { Store16(Image, 0x258 + 2, 0xF000); },
     "HOB at offset 0x258 (type 0x0004) has length 61440, which runs past the end of the file "
     "(1064 bytes left)",
     true},
    {"zero length", [](std::vector<UINT8> &Image) { Store16(Image, 0x258 + 2, 0); },
     "HOB at offset 0x258 (type 0x0004) has length 0; a HOB is a multiple of 8 bytes, at least 8",
     true},
    {"short GUID HOB",
     [](std::vector<UINT8> &Image) {
       // The MemoryLog becomes a 16-byte GUID HOB followed by an unused HOB over the rest.
       Store16(Image, 0x258 + 2, 16);
       // The filler HOB keeps the list walkable: 0x268 plus 1040 is 0x678, where the end HOB
       // starts. Without it the leftover log bytes would be read as HOB headers and could give
       // another error.
       Store16(Image, 0x268, EFI_HOB_TYPE_UNUSED);
       Store16(Image, 0x26A, 1056 - 16);
     },
     "GUID extension HOB at offset 0x258 is 16 bytes long, shorter than its 24-byte header", true},
    {"log of the wrong size",
     [](std::vector<UINT8> &Image) {
       // 1048 is still a multiple of 8, and the 8-byte unused HOB behind it fills the gap up to
       // 0x678, so the size of the log is the only thing wrong.
       Store16(Image, 0x258 + 2, 1048);
       Store16(Image, 0x258 + 1048, EFI_HOB_TYPE_UNUSED);
       Store16(Image, 0x258 + 1050, 8);
     },
     "MemoryLog HOB at offset 0x258 is 1048 bytes long, not 1056", true},
    {"next record past the ring", [](std::vector<UINT8> &Image) { Store16(Image, 0x258 + 26, 85); },
     "MemoryLog HOB at offset 0x258 has next record 85, outside its 85 slots", true},
    {"ring larger than its area",
     [](std::vector<UINT8> &Image) { Store64(Image, 0x258 + 24, 86ULL << 32); },
     "MemoryLog HOB at offset 0x258 has a record capacity of 86; its record area holds 1 to 85",
     true},
    {"too many handler slots", [](std::vector<UINT8> &Image) { Store64(Image, 0x38 + 24, 65); },
     "HandlerTable HOB at offset 0x38 claims 65 used slots, more than its 64", true},
};

TEST_F(StatusLogTest, MalformedInputIsNamedAndFails) {
  RunModules();
  const std::vector<UINT8> Sound = Core().HobListBytes();
  // The damage is done at fixed offsets, so a change of the layout should stop the test here
  // rather than corrupt some other field.
  ASSERT_EQ(Sound.size(), 0x680u);
  for (const Malformed &Case : kMalformed) {
    SCOPED_TRACE(Case.Name);
    // A fresh copy for each case, so that damage does not add up.
    std::vector<UINT8> Image = Sound;
    Case.Damage(Image);
    const Result Printed = Read(Image);
    EXPECT_EQ(Printed.Status, statuslog::kExitMalformed);
    EXPECT_EQ(Printed.Err, "hobs.bin: " + Case.Error + "\n");
    // Only the heading is searched for. Damage at 0x258 or later comes after the table at 0x38, so
    // the heading must already be printed; the first three cases fail at the first HOB and print
    // none.
    EXPECT_EQ(Printed.Out.find("Handler table 1") != std::string::npos, Case.TableStillShown)
        << Printed.Out;
  }
}

// A file name of this process only: other build trees may run this suite at the same time.
std::string ScratchPath(const std::string &What) {
  // The process ID stays the same for the whole run, so a later call with the same What gives the
  // same path, which the cleanup loops rely on.
  return ::testing::TempDir() + "statuslog-" + std::to_string(getpid()) + "." + What;
}

// The built tool on a file: output, error text and exit status.
Result RunTool(const std::string &Arguments) {
  const std::string Out = ScratchPath("out");
  const std::string Err = ScratchPath("err");
  // Runs through the shell for the sake of the redirections, which also replace what an earlier
  // run left in the two files. Arguments may be empty, as in the usage check.
  const std::string Command =
      std::string(STATUSLOG_TOOL) + " " + Arguments + " >" + Out + " 2>" + Err;
  const int Raw = std::system(Command.c_str());
  auto Slurp = [](const std::string &Path) {
    std::ifstream File(Path);
    std::stringstream Text;
    Text << File.rdbuf();
    return Text.str();
  };
  // std::system returns a wait status, not an exit code. -1 stands for any other ending and cannot
  // be mistaken for an exit code, which lies between 0 and 255.
  return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, Slurp(Out), Slurp(Err)};
}

TEST_F(StatusLogTest, ToolReadsADumpedHobList) {
  RunModules();
  Report(0x00000001, 0x03031005);
  const std::string Dump = ScratchPath("hobs");
  ASSERT_TRUE(Core().DumpHobList(Dump));

  const Result Good = RunTool(Dump);
  EXPECT_EQ(Good.Status, statuslog::kExitOk);
  // The dump comes from this process, so the handler addresses agree and the two outputs can be
  // compared in full.
  EXPECT_EQ(Good.Out, Read(Core().HobListBytes()).Out);
  EXPECT_EQ(Good.Err, "");

  std::vector<UINT8> Cut = Core().HobListBytes();
  Cut.resize(0x258 + 100);
  {
    // The inner block closes the stream, so that all bytes are in the file before the tool opens
    // it.
    std::ofstream File(Dump, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Cut.data()),
               static_cast<std::streamsize>(Cut.size()));
  }
  const Result Bad = RunTool(Dump);
  EXPECT_EQ(Bad.Status, statuslog::kExitMalformed);
  EXPECT_NE(Bad.Err.find("runs past the end of the file"), std::string::npos) << Bad.Err;

  // A file that cannot be opened counts as wrong usage, unlike one that is read and found
  // malformed.
  EXPECT_EQ(RunTool(Dump + ".missing").Status, statuslog::kExitUsage);
  EXPECT_EQ(RunTool("").Status, statuslog::kExitUsage);
  EXPECT_EQ(RunTool("--help").Status, statuslog::kExitOk);
  for (const char *What : {"hobs", "out", "err"}) {
    std::remove(ScratchPath(What).c_str());
  }
}

// What is no dump file is refused before anything is read: a directory, a device that never
// ends, a pipe, a file larger than any HOB list (sparse, so nothing is written).
TEST_F(StatusLogTest, ToolRefusesWhatIsNoDumpFile) {
  const std::string Big = ScratchPath("big");
  const std::string Pipe = ScratchPath("pipe");
  { std::ofstream File(Big, std::ios::binary | std::ios::trunc); }
  // Extends the empty file to one byte above the limit; the added range reads as zeros.
  ASSERT_EQ(truncate(Big.c_str(), static_cast<off_t>(statuslog::kMaxDumpBytes + 1)), 0);
  // Nothing ever writes to this pipe, so a tool that opened it for reading in the usual blocking
  // way would hang. mkfifo fails if the name exists, which is one reason for the removal at the
  // end.
  ASSERT_EQ(mkfifo(Pipe.c_str(), 0600), 0);
  const struct {
    std::string Path;
    std::string Error;
  } Cases[] = {
      {::testing::TempDir(), "is a directory, not a HOB list dump"},
      {"/dev/zero", "is not a regular file (a HOB list dump is one)"},
      {Pipe, "is not a regular file (a HOB list dump is one)"},
      {Big, "is larger than 64 MiB; a HOB list dump is at most a few MiB"},
  };
  for (const auto &Case : Cases) {
    const Result Refused = RunTool(Case.Path);
    // All four are usage errors, not malformed lists, because their content is never judged.
    EXPECT_EQ(Refused.Status, statuslog::kExitUsage) << Case.Path;
    EXPECT_EQ(Refused.Err, "statuslog: " + Case.Path + ": " + Case.Error + "\n");
    EXPECT_EQ(Refused.Out, "") << Case.Path;
  }
  // The temporary directory and /dev/zero are not ours, so only the scratch files are removed.
  for (const char *What : {"big", "pipe", "out", "err"}) {
    std::remove(ScratchPath(What).c_str());
  }
}

}  // namespace
