// Whole wakes from S3: the three PEI modules dispatched as the PEI core dispatches them, then
// the hand-off point calling S3RestoreConfig2, through every agent to the waking vector.
// The status codes travel through relayhub's router into traillog's log.
#include "WakebootTest.h"

#include <Guid/MemoryLog.h>
#include <Guid/S3Events.h>
#include <Library/HobLib.h>
#include <MdeModulePkg/Universal/ReportStatusCodeRouter/Pei/relayhub.h>
#include <MdeModulePkg/Universal/StatusCodeHandler/Pei/traillog.h>
#include <Ppi/EndOfPeiPhase.h>

namespace {

using keru::test::WakebootTest;
using sim::ScenarioEnd;
using ::testing::ElementsAre;

// One report as the router passed it on. CallerId and Data are kept as plain pointers, so a test
// can compare them by address but should not rely on what they point to after the call.
struct RoutedReport {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID *CallerId;
  const EFI_STATUS_CODE_DATA *Data;
};
// Global because the router's callback has no context argument through which a test could pass its
// own list. SetUp() empties it so that no reports leak from one test into the next.
std::vector<RoutedReport> gRouted;

// A second handler next to traillog's. It captures the instance, caller and data pointer;
// LoggedCodes() covers what reached the log.
EFI_STATUS EFIAPI RouterWitness(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                                EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  gRouted.push_back({Type, Value, Instance, CallerId, Data});
  return EFI_SUCCESS;
}

// Tests prepare the platform, call DispatchPeims(), then WakeUp(). Unlike the narrower fixtures,
// nothing is copied into place and no status code recorder is installed: the records come out of
// the lock boxes, and the codes take the real route through router and log.
class EndToEndTest : public WakebootTest {
 protected:
  void SetUp() override {
    WakebootTest::SetUp();
    gRouted.clear();
  }

  // This boot's PEI dispatch: the router, the log, then wakeboot.
  void DispatchPeims() {
    // The router has to be there before the log can register with it, and both before wakeboot, so
    // that the codes of the wake find their handlers.
    ASSERT_EQ(Core().RunPeim(RelayhubEntry), EFI_SUCCESS);
    ASSERT_EQ(Core().RunPeim(TraillogEntry), EFI_SUCCESS);
    ASSERT_EQ(Core().RunPeim(WakebootEntry), EFI_SUCCESS);
    auto *Router =
        static_cast<EFI_PEI_RSC_HANDLER_PPI *>(Core().InstalledPpi(gEfiPeiRscHandlerPpiGuid));
    ASSERT_NE(Router, nullptr);
    // Registered last, straight with the router, so the witness sees what the router hands out and
    // not what traillog made of it.
    ASSERT_EQ(Router->Register(RouterWitness), EFI_SUCCESS);
    // Dispatch must print nothing; tests can then compare Console() from its very start.
    ASSERT_EQ(Console(), "");
  }

  // The hand-off point: it finds the resume PPI and calls it.
  sim::ScenarioOutcome WakeUp() {
    // Looked up among the installed PPIs rather than called directly, so a wake also proves that
    // WakebootEntry published it.
    auto *Resume =
        static_cast<EFI_PEI_S3_RESUME2_PPI *>(Core().InstalledPpi(EFI_PEI_S3_RESUME2_PPI_GUID));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_NE(Resume, nullptr);
    return sim::RunScenario([Resume] { Resume->S3RestoreConfig2(Resume); });
  }

  std::vector<std::pair<UINT32, UINT32>> LoggedCodes() {
    std::vector<std::pair<UINT32, UINT32>> Codes;
    // Without a log HOB the result is an empty list, which then fails the caller's comparison.
    const auto *Log = static_cast<const MemoryLogHob *>(FindFirstGuidHob(&MemoryLogGuid));
    if (Log != nullptr) {
      // NextRecord is the index of the next free slot, so the records before it are the ones
      // written so far, oldest first. The wakes here log two or three.
      for (UINT16 Index = 0; Index < Log->PacketHeader.NextRecord; ++Index) {
        EXPECT_EQ(Log->LogRecord[Index].Instance, 0u);
        Codes.emplace_back(Log->LogRecord[Index].Type, Log->LogRecord[Index].Value);
      }
    }
    return Codes;
  }
};

TEST_F(EndToEndTest, WakeWithoutSmmReachesThe32BitWakingVector) {
  // Done before the wake because S3RestoreConfig2 takes its saved context from these boxes.
  Platform().SaveResumeLockBoxes();
  DispatchPeims();

  auto Outcome = WakeUp();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  ASSERT_EQ(Platform().ExecutorVisits.size(), 1u);
  ASSERT_EQ(Platform().WakingVector32Visits.size(), 1u);
  const sim::AgentEntry &Executor = Platform().ExecutorVisits[0].Entry;
  const sim::AgentEntry &Os = Platform().WakingVector32Visits[0].Entry;
  const std::string EndOfResume = s3::GuidText(EndOfS3ResumeGuid);
  // The complete output of a wake in order, from the PPI's first line to the jump. With no SMM
  // communication PPI, the end of resume signal ends in "Not Found", and the wake still has to go
  // on to the vector.
  EXPECT_EQ(Console(), "Enter S3 PEIM\r\n" + ContextMessages() +
                           "S3ResumeExecuteBootScript()\r\n"
                           "PeiS3ResumeState - " +
                           s3::Hex(Executor.Context2) +
                           "\r\n"
                           "transfer control to Standalone Boot Script Executor\r\n"
                           "Signal EndOfS3Resume\r\n"
                           "Signal " +
                           EndOfResume +
                           " to SMM - Enter\r\n"
                           "Locate Smm Communicate Ppi failed (Not Found)!\r\n"
                           "S3ResumeBootOs() Stack Base: 0x" +
                           s3::Hex(Os.StackPointer + 40) +
                           ", Stack Size: 0x80\r\n"
                           "Transfer to 32bit OS waking vector - " +
                           s3::Hex(Platform().Facs.XFirmwareWakingVector) + "\r\n");

  // Both progress codes went through the router into the log, with wakeboot as the caller.
  EXPECT_EQ(LoggedCodes(),
            (std::vector<std::pair<UINT32, UINT32>>{{1, 0x03031005}, {1, 0x03031006}}));
  ASSERT_EQ(gRouted.size(), 2u);
  // Instance 0, the module's own GUID and no extra data must survive the trip through the router
  // unchanged.
  for (const RoutedReport &Report : gRouted) {
    EXPECT_EQ(Report.Instance, 0u);
    EXPECT_EQ(Report.CallerId, &WakebootCallerId);
    EXPECT_EQ(Report.Data, nullptr);
  }
  EXPECT_TRUE(PpiInstalled(BootScriptDoneGuid));
  EXPECT_TRUE(PpiInstalled(EFI_PEI_END_OF_PEI_PHASE_PPI_GUID));
  // This signal belongs to the SMM path, so it must be absent when there is no SMRAM HOB.
  EXPECT_FALSE(PpiInstalled(S3SmmInitDoneGuid));
}

TEST_F(EndToEndTest, WakeWithSmmRunsTheSmmRoutineFirst) {
  Platform().SaveResumeLockBoxes();
  Platform().AddSmramHob();
  Platform().InstallMmAccess(1);
  Platform().InstallSmmCommunication();
  DispatchPeims();

  auto Outcome = WakeUp();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  // SMRAM is opened for the SMM resume routine, which must finish before the IPIs raise SMIs;
  // closing and locking follow, and the executor starts only after that. No StatusCode events
  // appear since the recorder is not installed. Both messages to SMM bracket the executor's run.
  EXPECT_THAT(
      Events(),
      ElementsAre("Open 0", "Open 1", "Agent SmmResume", "IPI 0x000C4200 to 0x00000000",
                  "IPI 0x00004200 to 0x00000000", "Close 0", "Close 1", "Lock 0", "Lock 1",
                  "Communicate " + s3::GuidText(S3SmmInitDoneGuid), "Agent Executor",
                  "Communicate " + s3::GuidText(EndOfS3ResumeGuid), "Agent WakingVector32"));
  EXPECT_EQ(LoggedCodes(),
            (std::vector<std::pair<UINT32, UINT32>>{{1, 0x03031005}, {1, 0x03031006}}));
  EXPECT_TRUE(PpiInstalled(S3SmmInitDoneGuid));
}

TEST_F(EndToEndTest, WakeTo16BitVectorWithFailedBootScript) {
  Platform().SaveResumeLockBoxes();
  Platform().Facs.XFirmwareWakingVector = 0;
  // An EFI error code this time, with the top bit set, where the narrower boot script test uses a
  // plain 1.
  Platform().ScriptStatus = 0x8000000000000007ULL;
  DispatchPeims();

  auto Outcome = WakeUp();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  ASSERT_EQ(Platform().WakeTransferVisits.size(), 1u);
  // The 16-bit vector must arrive unchanged from the FACS as the transfer routine's first
  // argument.
  EXPECT_EQ(Platform().WakeTransferVisits[0].Entry.Context1, Platform().Facs.FirmwareWakingVector);
  // The script's error code sits between the two progress codes: it is reported on return from the
  // executor, and the wake then carries on.
  EXPECT_EQ(LoggedCodes(), (std::vector<std::pair<UINT32, UINT32>>{
                               {1, 0x03031005}, {0x40000002, 0x03031003}, {1, 0x03031006}}));
}

TEST_F(EndToEndTest, WakeTo64BitVectorIsReportedUnsupported) {
  Platform().SaveResumeLockBoxes();
  Platform().Facs.Version = 2;
  // Version 2 with both low flag bits set makes the nonzero extended vector a 64-bit one.
  Platform().Facs.Flags = 3;
  Platform().Facs.XFirmwareWakingVector = Platform().AgentAddress(s3::kWakingVector64Slot);
  DispatchPeims();

  auto Outcome = WakeUp();
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  EXPECT_TRUE(Platform().WakingVector64Visits.empty());
  // The wake progress is logged before the error, so a log that ends this way means that a vector
  // was chosen but could not be entered.
  EXPECT_EQ(LoggedCodes(), (std::vector<std::pair<UINT32, UINT32>>{
                               {1, 0x03031005}, {1, 0x03031006}, {0x80000002, 0x03031004}}));
}

}  // namespace
