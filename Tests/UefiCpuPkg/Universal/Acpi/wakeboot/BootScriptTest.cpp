// S3ResumeExecuteBootScript: SMM entry and SMRAM lock on SMM platforms, the resume GDT, the
// PeiS3ResumeState record and the hand-off to the boot script executor.
#include "WakebootTest.h"

#include <Guid/S3Events.h>

namespace {

using keru::test::AssertionLine;
using keru::test::BootScriptHandOffTest;
using keru::test::Field;
using keru::test::kS3ResumePath;
using sim::ScenarioEnd;
using ::testing::ElementsAre;

class BootScriptTest : public BootScriptHandOffTest {
 protected:
  // One past the last byte, since the stack grows downwards from here.
  UINT64 BootScriptStackTop() {
    return reinterpret_cast<UINT64>(Platform().BootScriptStack +
                                    sizeof(Platform().BootScriptStack));
  }
};

TEST_F(BootScriptTest, WithoutSmmTheExecutorGetsTheRecordOnItsStack) {
  Platform().ExecutorAction = s3::AgentAction::Stop;
  // The set-up may install PPIs itself, so the test compares against this count instead of zero.
  const UINTN InstallsBefore = Core().Calls(sim::PeiService::InstallPpi);

  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  ASSERT_EQ(Platform().ExecutorVisits.size(), 1u);
  const sim::AgentEntry &Entry = Platform().ExecutorVisits[0].Entry;
  // The address printed for the record must be the one the executor receives as its second
  // argument.
  EXPECT_EQ(Console(), "S3ResumeExecuteBootScript()\r\nPeiS3ResumeState - " +
                           s3::Hex(Entry.Context2) +
                           "\r\ntransfer control to Standalone Boot Script Executor\r\n");
  // No SMM: no IPI, no signal PPI, no message to SMM.
  EXPECT_TRUE(s3::TheLocalApic().Sent.empty());
  EXPECT_EQ(Core().Calls(sim::PeiService::InstallPpi), InstallsBefore);
  EXPECT_TRUE(Platform().CommunicateCalls.empty());

  EXPECT_EQ(Entry.Context1, reinterpret_cast<UINT64>(&Platform().Context));
  // The executor is entered as if called: 32 bytes of home space and an 8-byte return address lie
  // below the top.
  EXPECT_EQ(Entry.StackPointer, BootScriptStackTop() - 40);
  // The resume GDT is loaded (data selectors 0x18), the code selector and the page tables
  // are those in force.
  EXPECT_EQ(Field(Entry.Gdtr.Base), reinterpret_cast<UINT64>(ResumeGdt));
  EXPECT_EQ(Entry.Selectors.Ds, 0x18);
  EXPECT_EQ(Entry.Selectors.Cs, 0x38);
  // A CR3 write would mean that the page tables were switched, which this hand-off must not do.
  for (const auto &Record : sim::TheModes().Log()) {
    EXPECT_NE(Record.Kind, sim::ModeAccess::Cr3Write);
  }

  // The record, as the executor finds it: a pool buffer of 44 bytes with the return path
  // filled in and the executor's own fields as the pool left them.
  ASSERT_EQ(Platform().ResumeStateAtEntry.size(), 1u);
  const PEI_S3_RESUME_STATE &State = Platform().ResumeStateAtEntry[0];
  EXPECT_EQ(Field(State.ReturnCs), 0x10);
  EXPECT_EQ(Field(State.ReturnEntryPoint), reinterpret_cast<UINT64>(&S3ResumeBootOs));
  // The entry alignment arithmetic in S3ResumeBootOs relies on this multiple of 16.
  EXPECT_EQ(Field(State.ReturnStackPointer) % 16, 0u);
  // The record keeps the PEI IDT because the executor runs on its own; S3ResumeBootOs has to load
  // this one again before it uses any PEI service.
  EXPECT_EQ(Field(State.Idtr.Base), Field(Core().Idtr().Base));
  EXPECT_EQ(Field(State.Idtr.Limit), Field(Core().Idtr().Limit));
  // 0xA5 is the pool's fill pattern. Its survival shows that these two fields are left for the
  // executor to write and are not cleared beforehand.
  EXPECT_EQ(Field(State.ScriptStatus), 0xA5A5A5A5A5A5A5A5u);
  EXPECT_EQ(Field(State.WakeTransferRoutine), 0xA5A5A5A5A5A5A5A5u);
  EXPECT_EQ(Core().Calls(sim::PeiService::AllocatePool), 1u);

  ASSERT_EQ(Platform().StatusCodes.size(), 1u);
  const s3::StatusCodeReport &Report = Platform().StatusCodes[0];
  EXPECT_EQ(Report.Type, 0x00000001u);
  EXPECT_EQ(Report.Value, 0x03031005u);
  EXPECT_EQ(Report.Instance, 0u);
  // Compared by address: the report must carry the module's own GUID object.
  EXPECT_EQ(Report.CallerId, &WakebootCallerId);
  EXPECT_EQ(Report.Data, nullptr);
}

TEST_F(BootScriptTest, SmramIsClosedAndLockedRegionByRegionBeforeTheExecutor) {
  Platform().AddSmramHob();
  Platform().InstallMmAccess(2);
  Platform().ExecutorAction = s3::AgentAction::Stop;
  // ID 3 makes the processor's IPI to itself recognisable as destination 0x03000000.
  s3::TheLocalApic().InstallXapic(Machine(), 0xFEE00000, 3);

  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  // The first IPI has the shorthand "all excluding self" (0xC0000) on top of 0x4200, so its
  // destination field is unused; the second goes to this processor. Both precede the first Close,
  // and closing ends before the first Lock. The progress code comes after all SMRAM work.
  EXPECT_THAT(Events(), ElementsAre("IPI 0x000C4200 to 0x00000000", "IPI 0x00004200 to 0x03000000",
                                    "Close 0", "Close 1", "Close 2", "Lock 0", "Lock 1", "Lock 2",
                                    "StatusCode 0x00000001 0x03031005", "Agent Executor"));
  // 158 is the length of these four lines with their line ends: 29 + 54 + 53 + 22. It has to
  // change along with any of the texts.
  EXPECT_EQ(Console().substr(0, 158),
            "S3ResumeExecuteBootScript()\r\n"
            "Close all SMRAM regions before executing boot script\r\n"
            "Lock all SMRAM regions before executing boot script\r\n"
            "Signal S3SmmInitDone\r\n");
  EXPECT_TRUE(PpiInstalled(S3SmmInitDoneGuid));
  // No communication PPI: the signal is only printed about.
  EXPECT_NE(Console().find("Locate Smm Communicate Ppi failed (Not Found)!\r\n"),
            std::string::npos);
}

// A failing signal install or pool allocation stops the hand-off at its own check: the
// fault sweep owns those paths (Tests/FaultSweep/WakebootFaultSweepTest.cpp, InstallPpi_1
// and AllocatePool_0).

TEST_F(BootScriptTest, ExecutorReturningToItsCallerStops) {
  // The executor returns like an ordinary function instead of jumping to the record's entry point.
  // It was started through SwitchStack, so control falls into the assertion there.
  Platform().ExecutorAction = s3::AgentAction::Return;
  auto Outcome = Run();
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  EXPECT_EQ(Platform().ExecutorVisits.size(), 1u);
  EXPECT_EQ(ConsoleFrom(Console().find("ASSERT")),
            AssertionLine("MdePkg/Library/BaseLib/SwitchStack", 75, "((BOOLEAN)(0==1))"));
}

}  // namespace
