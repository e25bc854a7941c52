// S3ResumeBootOs, entered the way the executor enters it: the IDT reload, the boot script
// result, the signals, and the choice of the waking vector.
#include "WakebootTest.h"

#include <Guid/S3Events.h>
#include <Ppi/EndOfPeiPhase.h>

namespace {

using ::testing::ElementsAre;
using keru::test::AssertionLine;
using keru::test::kS3ResumePath;
using keru::test::Field;
using keru::test::WakebootTest;
using sim::ScenarioEnd;

using Codes = std::vector<std::pair<UINT32, UINT32>>;
const std::pair<UINT32, UINT32> kBootScriptProgress = {0x00000001, 0x03031005};
const std::pair<UINT32, UINT32> kOsWakeProgress = {0x00000001, 0x03031006};
const std::pair<UINT32, UINT32> kOsWakeError = {0x80000002, 0x03031004};
const std::pair<UINT32, UINT32> kBootScriptError = {0x40000002, 0x03031003};

class BootOsTest : public WakebootTest {
 protected:
  void SetUp() override {
    WakebootTest::SetUp();
    Platform().Context = Platform().SavedContext;
    Platform().ExecutorVariable = Platform().SavedExecutorVariable;
    Platform().InstallStatusCodeRecorder();
    Platform().InstallSmmCommunication();
  }

  sim::ScenarioOutcome Run() {
    return sim::RunScenario(
        [this] { S3ResumeExecuteBootScript(&Platform().Context, &Platform().ExecutorVariable); });
  }

  // What S3ResumeBootOs printed: everything after the executor was entered.
  std::string BootOsConsole() { return ConsoleFrom(Platform().ExecutorVisits.at(0).ConsoleLength); }

  std::string EndOfResumeSignal() {
    const std::string Guid = s3::GuidText(EndOfS3ResumeGuid);
    return "Signal EndOfS3Resume\r\nSignal " + Guid + " to SMM - Enter\r\nSignal " + Guid +
           " to SMM - Exit (Success)\r\n";
  }
};

TEST_F(BootOsTest, WakingVectorChoiceFollowsTheFacs) {
  enum class Path { Vector32, Vector64, Vector16, Failure };
  struct Case {
    const char *What;
    bool NoFacs;
    UINT32 Signature;
    UINT8 Version;
    UINT32 Flags;
    bool ExtendedVector;
    UINT32 FirmwareWakingVector;
    Path Expected;
  };
  constexpr UINT32 Facs = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
  const Case Cases[] = {
      {"both vectors, version 1", false, Facs, 1, 0, true, 0x9A000, Path::Vector32},
      {"version 2, flags 2", false, Facs, 2, 2, true, 0, Path::Vector32},
      {"version 2, flags 3", false, Facs, 2, 3, true, 0, Path::Vector64},
      {"version 2, flags 7", false, Facs, 2, 7, true, 0x9A000, Path::Vector64},
      {"version 1, flags 3", false, Facs, 1, 3, true, 0, Path::Vector32},
      {"only the 16-bit vector", false, Facs, 2, 3, false, 0x9A000, Path::Vector16},
      {"both vectors 0", false, Facs, 2, 0, false, 0, Path::Failure},
      {"wrong signature", false, 0x54534146, 1, 0, true, 0x9A000, Path::Failure},
      {"no FACS", true, Facs, 1, 0, true, 0x9A000, Path::Failure},
  };
  for (const Case &Each : Cases) {
    SetUp();
    auto &Table = Platform().Facs;
    Table.Signature = Each.Signature;
    Table.Version = Each.Version;
    Table.Flags = Each.Flags;
    Table.FirmwareWakingVector = Each.FirmwareWakingVector;
    const UINT64 Vector = Platform().AgentAddress(Each.Expected == Path::Vector64 ? s3::kWakingVector64Slot
                                                                                 : s3::kWakingVector32Slot);
    Table.XFirmwareWakingVector = Each.ExtendedVector ? Vector : 0;
    if (Each.NoFacs) {
      Platform().Context.AcpiFacsTable = 0;
    }

    auto Outcome = Run();
    // Whatever the FACS holds, the PEI IDT is back and the boot script is reported done.
    EXPECT_TRUE(PpiInstalled(BootScriptDoneGuid)) << Each.What;
    EXPECT_EQ(Field(Machine().Idtr.Base), Field(Core().Idtr().Base)) << Each.What;
    const bool Usable = Each.Expected != Path::Failure;
    EXPECT_EQ(PpiInstalled(EFI_PEI_END_OF_PEI_PHASE_PPI_GUID), Usable) << Each.What;
    EXPECT_TRUE(Platform().WakingVector64Visits.empty()) << Each.What;

    switch (Each.Expected) {
      case Path::Vector32: {
        EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent) << Each.What;
        ASSERT_EQ(Platform().WakingVector32Visits.size(), 1u) << Each.What;
        const sim::AgentEntry &Entry = Platform().WakingVector32Visits[0].Entry;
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
        EXPECT_EQ(BootOsConsole(), EndOfResumeSignal() + "S3ResumeBootOs() Stack Base: 0x" + s3::Hex(Top) +
                                       ", Stack Size: 0x80\r\nTransfer to 32bit OS waking vector - " +
                                       s3::Hex(Vector) + "\r\n")
            << Each.What;
        EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress})) << Each.What;
        break;
      }
      case Path::Vector64:
        EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop) << Each.What;
        EXPECT_TRUE(Platform().WakingVector32Visits.empty()) << Each.What;
        EXPECT_EQ(ConsoleFrom(Console().find("Transfer")),
                  "Transfer to 64bit OS waking vector - " + s3::Hex(Vector) +
                      "\r\nUnsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n" +
                      AssertionLine(kS3ResumePath, 526, "((BOOLEAN)(0==1))"))
            << Each.What;
        EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress, kOsWakeError})) << Each.What;
        break;
      case Path::Vector16:
        EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent) << Each.What;
        ASSERT_EQ(Platform().WakeTransferVisits.size(), 1u) << Each.What;
        EXPECT_EQ(Platform().WakeTransferVisits[0].Entry.Context1, 0x9A000u);
        EXPECT_EQ(Platform().WakeTransferVisits[0].Entry.Context2, 0u);
        EXPECT_EQ(BootOsConsole(), EndOfResumeSignal() + "Transfer to 16bit OS waking vector - 9A000\r\n")
            << Each.What;
        EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress})) << Each.What;
        break;
      case Path::Failure:
        EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop) << Each.What;
        EXPECT_EQ(BootOsConsole(), "") << Each.What;
        EXPECT_TRUE(Platform().CommunicateCalls.empty()) << Each.What;
        EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeError})) << Each.What;
        break;
    }
  }
}

TEST_F(BootOsTest, FailedBootScriptIsReportedAndTheResumeGoesOn) {
  Platform().ScriptStatus = 1;
  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  EXPECT_EQ(Platform().WakingVector32Visits.size(), 1u);
  EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kBootScriptError, kOsWakeProgress}));
}

TEST_F(BootOsTest, NoTransferRoutineIsTheFailureEnding) {
  Platform().Facs.XFirmwareWakingVector = 0;
  Platform().WakeTransferRoutine = 0;
  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  EXPECT_TRUE(Platform().WakeTransferVisits.empty());
  EXPECT_EQ(BootOsConsole(), EndOfResumeSignal() + "Transfer to 16bit OS waking vector - 9A000\r\n");
  EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress, kOsWakeError}));
}

TEST_F(BootOsTest, TransferThatComesBack) {
  // The 16-bit transfer routine returns: the failure ending, without a message.
  Platform().Facs.XFirmwareWakingVector = 0;
  Platform().WakeTransferAction = s3::AgentAction::Return;
  auto Sixteen = Run();
  EXPECT_EQ(Sixteen.End, ScenarioEnd::DeadLoop);
  EXPECT_EQ(Platform().WakeTransferVisits.size(), 1u);
  EXPECT_EQ(StatusCodes(), (Codes{kBootScriptProgress, kOsWakeProgress, kOsWakeError}));

  // A 32-bit waking vector that returns stops in the stack switch.
  SetUp();
  Platform().WakingVectorAction = s3::AgentAction::Return;
  auto ThirtyTwo = Run();
  EXPECT_EQ(ThirtyTwo.End, ScenarioEnd::DeadLoop);
  EXPECT_EQ(Platform().WakingVector32Visits.size(), 1u);
  EXPECT_EQ(ConsoleFrom(Console().find("ASSERT")),
            AssertionLine("MdePkg/Library/BaseLib/SwitchStack", 75, "((BOOLEAN)(0==1))"));
}

TEST_F(BootOsTest, FailedSignalInstallsStop) {
  struct Case {
    UINTN SuccessfulInstalls;
    UINTN Line;
  };
  for (const Case &Each : {Case{0, 441}, Case{1, 470}}) {
    SetUp();
    Core().FailService(sim::PeiService::InstallPpi, EFI_OUT_OF_RESOURCES, Each.SuccessfulInstalls, 1);
    auto Outcome = Run();
    EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
    const std::string Stop = EfiErrorStop(kS3ResumePath, Each.Line, "Out of Resources");
    EXPECT_EQ(ConsoleFrom(Console().size() - Stop.size()), Stop) << Each.Line;
    EXPECT_TRUE(Platform().WakingVector32Visits.empty());
  }
}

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
  EXPECT_THAT(Loads, ElementsAre(reinterpret_cast<UINT64>(&Platform().ExecutorIdt[1]), Field(Core().Idtr().Base)));
}

}  // namespace
