// S3ResumeBootOs, entered the way the executor enters it: the IDT reload, the boot script
// result, the signals, and the choice of the waking vector.
#include "WakebootTest.h"

#include <Guid/S3Events.h>
#include <Ppi/EndOfPeiPhase.h>

namespace {

using keru::test::AssertionLine;
using keru::test::BootScriptHandOffTest;
using keru::test::Field;
using keru::test::kS3ResumePath;
using sim::ScenarioEnd;
using ::testing::ElementsAre;

using Codes = std::vector<std::pair<UINT32, UINT32>>;
// Pairs of status code type and value. The low byte of the type is 1 for progress and 2 for an
// error; the top bits of an error give its severity.
const std::pair<UINT32, UINT32> kBootScriptProgress = {0x00000001, 0x03031005};
const std::pair<UINT32, UINT32> kOsWakeProgress = {0x00000001, 0x03031006};
// Expected in the tests where the resume code itself gives up on the OS, after kOsWakeProgress if
// a vector had already been chosen.
const std::pair<UINT32, UINT32> kOsWakeError = {0x80000002, 0x03031004};
// Carries the lower severity 0x40000000, in line with the resume going on after a failed script.
const std::pair<UINT32, UINT32> kBootScriptError = {0x40000002, 0x03031003};

class BootOsTest : public BootScriptHandOffTest {
 protected:
  void SetUp() override {
    BootScriptHandOffTest::SetUp();
    Platform().InstallSmmCommunication();
  }

  // What S3ResumeBootOs printed: everything after the executor was entered.
  std::string BootOsConsole() { return ConsoleFrom(Platform().ExecutorVisits.at(0).ConsoleLength); }

  // Text printed when the end of resume is signalled: first the PPI, then the message to SMM with
  // its enter and exit lines. It comes before any waking vector message.
  std::string EndOfResumeSignal() {
    const std::string Guid = s3::GuidText(EndOfS3ResumeGuid);
    return "Signal EndOfS3Resume\r\nSignal " + Guid + " to SMM - Enter\r\nSignal " + Guid +
           " to SMM - Exit (Success)\r\n";
  }
};

// How the executor comes back into S3ResumeBootOs: after a call from ReturnStackPointer its
// RSP is 8 off a multiple of 16, after a far jump to it, on one.
struct EntryCase {
  const char *Name;
  // True for the far jump, false for the call.
  bool Aligned;
};

void PrintTo(const EntryCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

// Both entries must work because the 32-bit waking vector's stack is a local area in the frame,
// and its alignment must not depend on how RSP arrived.
class EntryAlignmentTest : public BootOsTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryAlignmentTest, WakingVectorStackIsAlignedInTheFrame) {
  const bool Aligned = GetParam().Aligned;
  Platform().ExecutorEntersAligned = Aligned;
  const UINT64 Vector = Platform().AgentAddress(s3::kWakingVector32Slot);
  Platform().Facs.XFirmwareWakingVector = Vector;

  EXPECT_EQ(Run().End, ScenarioEnd::EndedByAgent);
  ASSERT_EQ(Platform().WakingVector32Visits.size(), 1u) << BootOsConsole();
  // ReturnStackPointer is a multiple of 16. A call takes 32 bytes of home space and 8 for the
  // return address, 40 in all; the jump case takes 48. From 0x1000 that gives 0xFD8 (8 off) or
  // 0xFD0 (aligned).
  const UINT64 EntryRsp =
      Field(Platform().ResumeStateAtEntry.at(0).ReturnStackPointer) - (Aligned ? 48 : 40);
  // Confirms that the executor really entered as the case demands; otherwise the alignment checks
  // below would prove nothing.
  ASSERT_EQ(EntryRsp % 16, Aligned ? 0u : 8u);
  // The waking vector is called on the top of the 128-byte area, which lies below the entry
  // in S3ResumeBootOs's own frame and is the address printed as its base.
  const UINT64 Top = Platform().WakingVector32Visits[0].Entry.StackPointer + 40;
  // Adding 40 undoes the home space and return address pushed by the call, which gives back the
  // top the stack switch was given.
  EXPECT_EQ(Top % 16, 0u);
  // The area must lie below the entry RSP, inside the running frame, or the waking vector would
  // overwrite the caller's stack.
  EXPECT_LE(Top, EntryRsp);
  // Top - 0x80 is the low end of the area. One page is a generous bound for the frame, chosen so
  // that the exact frame layout does not matter.
  EXPECT_GT(Top - 0x80, EntryRsp - 4096);
  EXPECT_EQ(BootOsConsole(), EndOfResumeSignal() + "S3ResumeBootOs() Stack Base: 0x" +
                                 s3::Hex(Top) +
                                 ", Stack Size: 0x80\r\nTransfer to 32bit OS waking vector - " +
                                 s3::Hex(Vector) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Executor, EntryAlignmentTest,
                         ::testing::Values(EntryCase{"AfterACall", false},
                                           EntryCase{"AfterAFarJump", true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The ending each FACS content must lead to. Failure means that no usable table or vector was
// found.
enum class Path { Vector32, Vector64, Vector16, Failure };

struct WakingVectorCase {
  const char *Name;
  // Clears the table's address in the context; the table itself is still filled in.
  bool NoFacs;
  UINT32 Signature;
  UINT8 Version;
  UINT32 Flags;
  // Whether XFirmwareWakingVector is nonzero. The address is known only at run time, so the row
  // cannot hold it.
  bool ExtendedVector;
  UINT32 FirmwareWakingVector;
  Path Expected;
};

void PrintTo(const WakingVectorCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

constexpr UINT32 kFacs = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
// A nonzero extended vector takes precedence over the 16-bit one. It counts as 64-bit in the
// version 2 rows with flags 3 and 7, where the two low bits are both set; flags 2, or version 1
// with flags 3, give the 32-bit path. The 16-bit vector is used only when the extended one is
// zero.
const WakingVectorCase kWakingVectorCases[] = {
    {"BothVectorsVersion1", false, kFacs, 1, 0, true, 0x9A000, Path::Vector32},
    {"Version2Flags2", false, kFacs, 2, 2, true, 0, Path::Vector32},
    {"Version2Flags3", false, kFacs, 2, 3, true, 0, Path::Vector64},
    {"Version2Flags7", false, kFacs, 2, 7, true, 0x9A000, Path::Vector64},
    {"Version1Flags3", false, kFacs, 1, 3, true, 0, Path::Vector32},
    {"Only16BitVector", false, kFacs, 2, 3, false, 0x9A000, Path::Vector16},
    {"BothVectorsZero", false, kFacs, 2, 0, false, 0, Path::Failure},
    {"WrongSignature", false, 0x54534146, 1, 0, true, 0x9A000, Path::Failure},
    {"NoFacs", true, kFacs, 1, 0, true, 0x9A000, Path::Failure},
};

class WakingVectorTest : public BootOsTest,
                         public ::testing::WithParamInterface<WakingVectorCase> {};

TEST_P(WakingVectorTest, ChoiceFollowsTheFacs) {
  const WakingVectorCase &Each = GetParam();
  auto &Table = Platform().Facs;
  Table.Signature = Each.Signature;
  Table.Version = Each.Version;
  Table.Flags = Each.Flags;
  Table.FirmwareWakingVector = Each.FirmwareWakingVector;
  // A Vector64 row points at the 64-bit agent, so a jump there would be recorded; the other rows
  // use the 32-bit agent's address.
  const UINT64 Vector = Platform().AgentAddress(
      Each.Expected == Path::Vector64 ? s3::kWakingVector64Slot : s3::kWakingVector32Slot);
  Table.XFirmwareWakingVector = Each.ExtendedVector ? Vector : 0;
  if (Each.NoFacs) {
    Platform().Context.AcpiFacsTable = 0;
  }

  auto Outcome = Run();
  // Whatever the FACS holds, the PEI IDT is back and the boot script is reported done.
  EXPECT_TRUE(PpiInstalled(BootScriptDoneGuid));
  EXPECT_EQ(Field(Machine().Idtr.Base), Field(Core().Idtr().Base));
  const bool Usable = Each.Expected != Path::Failure;
  // The end of PEI is signalled only after the FACS has been accepted, whereas the boot script
  // done PPI is installed either way.
  EXPECT_EQ(PpiInstalled(EFI_PEI_END_OF_PEI_PHASE_PPI_GUID), Usable);
  // Holds for the 64-bit rows as well: that vector is reported but not entered.
  EXPECT_TRUE(Platform().WakingVector64Visits.empty());

  switch (Each.Expected) {
    case Path::Vector32: {
      EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
      ASSERT_EQ(Platform().WakingVector32Visits.size(), 1u);
      const sim::AgentEntry &Entry = Platform().WakingVector32Visits[0].Entry;
      // The OS vector takes no arguments, so both context registers must arrive as zero.
      EXPECT_EQ(Entry.Context1, 0u);
      EXPECT_EQ(Entry.Context2, 0u);
      EXPECT_EQ(Field(Entry.Idtr.Base), Field(Core().Idtr().Base));
      // The 128-byte stack: its top is what "Stack Base" shows.
      const UINT64 Top = Entry.StackPointer + 40;
      EXPECT_EQ(Top % 16, 0u);
      // S3ResumeBootOs ran on the stack the executor came back on.
      const UINT64 ReturnStack = Field(Platform().ResumeStateAtEntry.at(0).ReturnStackPointer);
      EXPECT_LT(Top, ReturnStack);
      EXPECT_GT(Top, ReturnStack - 4096);
      EXPECT_EQ(BootOsConsole(), EndOfResumeSignal() + "S3ResumeBootOs() Stack Base: 0x" +
                                     s3::Hex(Top) +
                                     ", Stack Size: 0x80\r\nTransfer to 32bit OS waking vector - " +
                                     s3::Hex(Vector) + "\r\n");
      EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress}));
      break;
    }
    // The progress code and the transfer message go out before the path is found unsupported, so
    // the error code follows the progress code instead of replacing it.
    case Path::Vector64:
      EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
      EXPECT_TRUE(Platform().WakingVector32Visits.empty());
      EXPECT_EQ(ConsoleFrom(Console().find("Transfer")),
                "Transfer to 64bit OS waking vector - " + s3::Hex(Vector) +
                    "\r\nUnsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n" +
                    AssertionLine(kS3ResumePath, 526, "((BOOLEAN)(0==1))"));
      EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress, kOsWakeError}));
      break;
    case Path::Vector16:
      EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
      ASSERT_EQ(Platform().WakeTransferVisits.size(), 1u);
      // The vector is handed over as the first argument and the second is zero; the 16-bit code is
      // reached through the transfer routine.
      EXPECT_EQ(Platform().WakeTransferVisits[0].Entry.Context1, 0x9A000u);
      EXPECT_EQ(Platform().WakeTransferVisits[0].Entry.Context2, 0u);
      EXPECT_EQ(BootOsConsole(),
                EndOfResumeSignal() + "Transfer to 16bit OS waking vector - 9A000\r\n");
      EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress}));
      break;
    // The FACS is rejected before the end of resume is signalled: nothing is printed, SMM gets no
    // message, and the error code directly follows the boot script progress.
    case Path::Failure:
      EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
      EXPECT_EQ(BootOsConsole(), "");
      EXPECT_TRUE(Platform().CommunicateCalls.empty());
      EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeError}));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Facs, WakingVectorTest, ::testing::ValuesIn(kWakingVectorCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BootOsTest, FailedBootScriptIsReportedAndTheResumeGoesOn) {
  // Status 1 lacks the top bit that EFI error codes carry. It is still reported, so any nonzero
  // status has to count as a failure, not just one that EFI_ERROR() accepts.
  Platform().ScriptStatus = 1;
  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  EXPECT_EQ(Platform().WakingVector32Visits.size(), 1u);
  EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kBootScriptError, kOsWakeProgress}));
}

TEST_F(BootOsTest, NoTransferRoutineIsTheFailureEnding) {
  // A zero extended vector forces the 16-bit path, the only one that needs the transfer routine.
  Platform().Facs.XFirmwareWakingVector = 0;
  Platform().WakeTransferRoutine = 0;
  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  EXPECT_TRUE(Platform().WakeTransferVisits.empty());
  // The message and the progress code precede the check of the routine, so both appear although no
  // transfer takes place.
  EXPECT_EQ(BootOsConsole(),
            EndOfResumeSignal() + "Transfer to 16bit OS waking vector - 9A000\r\n");
  EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress, kOsWakeError}));
}

TEST_F(BootOsTest, SixteenBitTransferThatComesBackIsTheFailureEnding) {
  // The 16-bit transfer routine returns: the failure ending, without a message.
  Platform().Facs.XFirmwareWakingVector = 0;
  Platform().WakeTransferAction = s3::AgentAction::Return;
  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  EXPECT_EQ(Platform().WakeTransferVisits.size(), 1u);
  EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress, kOsWakeError}));
}

// The vector is called through SwitchStack, which must not be returned to. The stop is therefore
// the library's own assertion, not the failure ending of the resume code.
TEST_F(BootOsTest, ThirtyTwoBitVectorThatComesBackStopsInTheStackSwitch) {
  Platform().WakingVectorAction = s3::AgentAction::Return;
  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  EXPECT_EQ(Platform().WakingVector32Visits.size(), 1u);
  EXPECT_EQ(ConsoleFrom(Console().find("ASSERT")),
            AssertionLine("MdePkg/Library/BaseLib/SwitchStack", 75, "((BOOLEAN)(0==1))"));
}

// The boot-script-done or end-of-PEI PPI failing to install stops at its own check: the
// fault sweep owns those paths (Tests/FaultSweep/WakebootFaultSweepTest.cpp, InstallPpi_2
// and InstallPpi_3).

TEST_F(BootOsTest, ExecutorIdtIsReplacedBeforeAnyService) {
  // Without the reload, the first service call would read the executor's empty slot below
  // its IDT base and stop at the services pointer check.
  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  std::vector<UINT64> Loads;
  for (const auto &Entry : Machine().Log()) {
    if (Entry.Kind == sim::Access::IdtLoad) {
      Loads.push_back(Entry.Address);
    }
  }
  // Exactly two loads, in this order: the executor's table on its way in, then the PEI table on
  // return. The base is element 1 because PEI code finds its services pointer in the slot just
  // below the IDT base, here element 0.
  EXPECT_THAT(Loads, ElementsAre(reinterpret_cast<UINT64>(&Platform().ExecutorIdt[1]),
                                 Field(Core().Idtr().Base)));
}

}  // namespace
