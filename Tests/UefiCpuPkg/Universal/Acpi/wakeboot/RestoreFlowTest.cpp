// S3RestoreConfig2: the lock boxes of the resume, the context messages, the SMRAM descriptor
// HOB and the SMM resume routine.
#include "WakebootTest.h"

#include <Guid/S3Events.h>
#include <Ppi/MmAccess.h>

#include <cstring>

namespace {

using keru::test::AssertionLine;
using keru::test::Field;
using keru::test::kS3ResumePath;
using keru::test::WakebootTest;
using sim::ScenarioEnd;
using ::testing::ElementsAre;

class RestoreFlowTest : public WakebootTest {
 protected:
  std::string ExpectedPrefix() { return "Enter S3 PEIM\r\n" + ContextMessages(); }
};

// Each lock box of the resume broken in one way: the check it stops at, with the status
// name for a failed restore or the condition for a null address.
struct LockBoxFailureCase {
  const char *Name;
  void (*Break)(s3::Platform &);
  UINTN Line;
  const char *StatusName;  // nullptr: the plain check Condition
  const char *Condition;
};

void PrintTo(const LockBoxFailureCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

template <UINTN Slot>
void Rename(s3::Platform &) {
  s3::Store().Slots[Slot].Guid.Data4[7] ^= 1;
}

template <UINTN Slot>
void NotInPlace(s3::Platform &) {
  s3::Store().Slots[Slot].Attributes = 0;
}

const LockBoxFailureCase kLockBoxFailures[] = {
    {"ContextAddressMissing", Rename<0>, 981, "Not Found", nullptr},
    {"ContextAddressOf16Bytes", [](s3::Platform &) { s3::Store().Slots[0].Size = 16; }, 981,
     "Buffer Too Small", nullptr},
    {"ContextMissing", Rename<1>, 988, "Not Found", nullptr},
    {"ContextNotInPlace", NotInPlace<1>, 988, "Write Protected", nullptr},
    {"ContextAddressZero", [](s3::Platform &Platform) { Platform.ContextAddress = 0; }, 991,
     nullptr, "AcpiS3Context != ((void *) 0)"},
    {"ExecutorAddressMissing", Rename<2>, 999, "Not Found", nullptr},
    {"ExecutorAddressOf9Bytes", [](s3::Platform &) { s3::Store().Slots[2].Size = 9; }, 999,
     "Buffer Too Small", nullptr},
    {"ExecutorContextMissing", Rename<3>, 1006, "Not Found", nullptr},
    {"ExecutorContextNotInPlace", NotInPlace<3>, 1006, "Write Protected", nullptr},
    {"ExecutorAddressZero", [](s3::Platform &Platform) { Platform.ExecutorVariableAddress = 0; },
     1009, nullptr, "EfiBootScriptExecutorVariable != ((void *) 0)"},
};

class LockBoxFailureTest : public RestoreFlowTest,
                           public ::testing::WithParamInterface<LockBoxFailureCase> {};

TEST_P(LockBoxFailureTest, StopsAtItsLine) {
  const LockBoxFailureCase &Each = GetParam();
  PrepareWake();
  Each.Break(Platform());
  auto Outcome = Resume();
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  const std::string Stop = Each.StatusName != nullptr
                               ? EfiErrorStop(kS3ResumePath, Each.Line, Each.StatusName)
                               : AssertionLine(kS3ResumePath, Each.Line, Each.Condition);
  EXPECT_EQ(Outcome.Console, "Enter S3 PEIM\r\n" + Stop);
  EXPECT_TRUE(Platform().ExecutorVisits.empty());
}

INSTANTIATE_TEST_SUITE_P(LockBoxes, LockBoxFailureTest, ::testing::ValuesIn(kLockBoxFailures),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(RestoreFlowTest, ShortAddressLockBoxLeavesTheUpperBytesZero) {
  PrepareWake();
  // The context lives below 4 GiB; its address lock box holds 4 bytes, and the bytes after
  // them in the saved copy are not part of it.
  std::memcpy(s3::LowMemory(), &Platform().SavedContext, sizeof(ACPI_S3_CONTEXT));
  Platform().ContextAddress = 0xFFFFFFFF00000000ULL | s3::kLowMemoryAddress;
  s3::Store().Slots[0].Size = 4;
  s3::Store().Slots[1].HomeAddress = s3::kLowMemoryAddress;
  Platform().ExecutorAction = s3::AgentAction::Stop;

  auto Outcome = Resume();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  ASSERT_EQ(Platform().ExecutorVisits.size(), 1u);
  EXPECT_EQ(Platform().ExecutorVisits[0].Entry.Context1, s3::kLowMemoryAddress);
  EXPECT_EQ(Console().substr(0, 39), "Enter S3 PEIM\r\nAcpiS3Context = 900000\r\n");
}

TEST_F(RestoreFlowTest, WithoutSmramHobTheBootScriptStepFollowsTheContextMessages) {
  PrepareWake();
  // A platform lock box restored in place before the executor runs.
  UINT8 Saved[3] = {7, 8, 9};
  UINT8 Home[3] = {};
  s3::AddLockBox({0xABCDEF01, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, Home, Saved, 3,
                 LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Platform().ExecutorAction = s3::AgentAction::Stop;

  auto Outcome = Resume();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  EXPECT_EQ(Console().substr(0, ExpectedPrefix().size() + 29),
            ExpectedPrefix() + "S3ResumeExecuteBootScript()\r\n");
  EXPECT_EQ(Console().find("SMM S3"), std::string::npos);
  EXPECT_EQ(Home[2], 9);
  // The restored home copies, not the junk that was there, are what the flow used.
  EXPECT_SAME_BYTES(&Platform().Context, &Platform().SavedContext, sizeof(ACPI_S3_CONTEXT));
  EXPECT_TRUE(Platform().SmmResumeVisits.empty());
  EXPECT_TRUE(Platform().MmAccessCalls.empty());
}

TEST_F(RestoreFlowTest, WakingVectorMessageWithoutFacsShowsZero) {
  Platform().SavedContext.AcpiFacsTable = 0;
  PrepareWake();
  auto Outcome = Resume();
  // Later the missing FACS is the failure ending (see BootOsTest); here it only prints 0.
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  EXPECT_EQ(Console().substr(0, ExpectedPrefix().size()), ExpectedPrefix());
  EXPECT_NE(Console().find("Waking Vector = 0\r\n"), std::string::npos);
}

TEST_F(RestoreFlowTest, Smm32RoutineRunsFirstAndComesBackThroughTheRecord) {
  PrepareWake();
  Platform().AddSmramHob();
  Platform().InstallMmAccess(3);
  Platform().InstallSmmCommunication();
  UINT64 Marker = 0;  // a local of the caller of S3RestoreConfig2
  const UINT64 CallerFrame = reinterpret_cast<UINT64>(&Marker);

  auto Outcome = Resume();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);

  // SMRAM opened region by region before the routine, closed and locked after it.
  EXPECT_THAT(Events(),
              ElementsAre("Open 0", "Open 1", "Open 2", "Open 3", "Agent SmmResume",
                          "IPI 0x000C4200 to 0x00000000", "IPI 0x00004200 to 0x00000000", "Close 0",
                          "Close 1", "Close 2", "Close 3", "Lock 0", "Lock 1", "Lock 2", "Lock 3",
                          "Communicate " + s3::GuidText(S3SmmInitDoneGuid),
                          "StatusCode 0x00000001 0x03031005", "Agent Executor",
                          "Communicate " + s3::GuidText(EndOfS3ResumeGuid),
                          "StatusCode 0x00000001 0x03031006", "Agent WakingVector32"));
  for (const auto &Call : Platform().MmAccessCalls) {
    EXPECT_EQ(Call.PeiServices, Core().Services());
  }

  // The return fields were written before the routine ran.
  ASSERT_EQ(Platform().SmmRecordAtEntry.size(), 1u);
  const SMM_S3_RESUME_STATE &Record = Platform().SmmRecordAtEntry[0];
  EXPECT_EQ(Field(Record.ReturnCs), 0x38);
  EXPECT_EQ(Field(Record.ReturnEntryPoint), reinterpret_cast<UINT64>(&S3ResumeExecuteBootScript));
  EXPECT_EQ(Field(Record.ReturnContext1), reinterpret_cast<UINT64>(&Platform().Context));
  EXPECT_EQ(Field(Record.ReturnContext2), reinterpret_cast<UINT64>(&Platform().ExecutorVariable));
  EXPECT_EQ(Field(Record.ReturnStackPointer) % 16, 0u);
  EXPECT_LT(Field(Record.ReturnStackPointer), CallerFrame);
  EXPECT_GT(Field(Record.ReturnStackPointer), CallerFrame - 0x10000);
  // At their packed offsets: a 16-bit selector at 56, the entry point at the odd offset 58.
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Platform().SmmRecord);
  UINT16 ReturnCs;
  UINT64 ReturnEntryPoint;
  std::memcpy(&ReturnCs, Bytes + 56, sizeof(ReturnCs));
  std::memcpy(&ReturnEntryPoint, Bytes + 58, sizeof(ReturnEntryPoint));
  EXPECT_EQ(ReturnCs, 0x38);
  EXPECT_EQ(ReturnEntryPoint, reinterpret_cast<UINT64>(&S3ResumeExecuteBootScript));

  // Entered on its own stack with the context and 0.
  const sim::AgentEntry &Entry = Platform().SmmResumeVisits.at(0).Entry;
  EXPECT_EQ(Entry.Context1, reinterpret_cast<UINT64>(&Platform().Context));
  EXPECT_EQ(Entry.Context2, 0u);
  EXPECT_EQ(Entry.StackPointer,
            reinterpret_cast<UINT64>(Platform().SmmStack + sizeof(Platform().SmmStack)) - 40);

  // The thirteen lines show the new return fields and come just before the routine.
  const std::string Expected = ExpectedPrefix() + SmmMessages(Record);
  EXPECT_EQ(Console().substr(0, Expected.size()), Expected);
  EXPECT_EQ(Platform().SmmResumeVisits[0].ConsoleLength, Expected.size());
  EXPECT_EQ(Console().substr(Expected.size(), 29), "S3ResumeExecuteBootScript()\r\n");
}

TEST_F(RestoreFlowTest, Smm64RoutineIsEnteredIn64BitModeWithItsPageTables) {
  PrepareWake();
  Platform().SmmRecord.Signature = SMM_S3_RESUME_SMM_64;
  Platform().AddSmramHob();
  Machine().SetInterruptsEnabled(true);

  auto Outcome = Resume();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  ASSERT_EQ(Platform().SmmResumeVisits.size(), 1u);
  const sim::AgentEntry &Entry = Platform().SmmResumeVisits[0].Entry;
  EXPECT_EQ(Entry.Selectors.Cs, 0x38);
  EXPECT_EQ(Entry.Selectors.Ds, 0x18);
  EXPECT_EQ(Entry.Selectors.Ss, 0x18);
  EXPECT_EQ(Entry.Selectors.Cr3, 0x7FF9C000u);
  EXPECT_EQ(Field(Entry.Gdtr.Base), reinterpret_cast<UINT64>(ResumeGdt));
  EXPECT_EQ(Field(Entry.Gdtr.Limit), 0x47);
  EXPECT_TRUE(Entry.InterruptsEnabled);
  EXPECT_EQ(Entry.Context1, reinterpret_cast<UINT64>(&Platform().Context));
  EXPECT_EQ(Entry.Context2, 0u);
  EXPECT_EQ(Entry.StackPointer,
            reinterpret_cast<UINT64>(Platform().SmmStack + sizeof(Platform().SmmStack)) - 40);
  // Selectors, then CR3, then the far transfer.
  std::vector<sim::ModeAccess> Kinds;
  for (const auto &Record : sim::TheModes().Log()) {
    Kinds.push_back(Record.Kind);
    if (Record.Kind == sim::ModeAccess::LongModeEntry) {
      break;
    }
  }
  using K = sim::ModeAccess;
  EXPECT_THAT(Kinds, ElementsAre(K::CodeSelectorRead, K::DataSelectorLoad, K::DataSelectorLoad,
                                 K::DataSelectorLoad, K::DataSelectorLoad, K::DataSelectorLoad,
                                 K::Cr3Write, K::LongModeEntry));
  // Having come back, the resume goes on to the operating system.
  EXPECT_EQ(Platform().WakingVector32Visits.size(), 1u);
}

TEST_F(RestoreFlowTest, OtherSignatureSkipsTheRoutine) {
  PrepareWake();
  Platform().SmmRecord.Signature = Signature64("SMMS3_16");
  Platform().AddSmramHob();
  Platform().ExecutorAction = s3::AgentAction::Stop;

  auto Outcome = Resume();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  EXPECT_TRUE(Platform().SmmResumeVisits.empty());
  SMM_S3_RESUME_STATE Record = Platform().SmmRecord;
  EXPECT_EQ(Field(Record.ReturnEntryPoint), reinterpret_cast<UINT64>(&S3ResumeExecuteBootScript));
  const std::string Expected =
      ExpectedPrefix() + SmmMessages(Record) + "S3ResumeExecuteBootScript()\r\n";
  EXPECT_EQ(Console().substr(0, Expected.size()), Expected);
}

// A HOB too short for its descriptor, or a descriptor whose CpuStart is 0: no record to
// write the return fields into, so no SMM resume routine; SMRAM is still opened here and
// closed and locked by the boot script step.
struct NoRecordCase {
  const char *Name;
  UINT64 CpuStart;
  UINT16 DataLength;
};

void PrintTo(const NoRecordCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class SmramHobWithoutRecordTest : public RestoreFlowTest,
                                  public ::testing::WithParamInterface<NoRecordCase> {};

TEST_P(SmramHobWithoutRecordTest, SkipsTheRoutine) {
  PrepareWake();
  Platform().InstallMmAccess(1);
  const UINT64 Record = reinterpret_cast<UINT64>(&Platform().SmmRecord);
  const EFI_SMRAM_DESCRIPTOR Descriptor = {Record, GetParam().CpuStart, 0x100000, 0};
  ASSERT_NE(Core().AppendGuidHob(S3ContextAddressGuid, &Descriptor, GetParam().DataLength),
            nullptr);
  Platform().ExecutorAction = s3::AgentAction::Stop;

  auto Outcome = Resume();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  EXPECT_THAT(Events(),
              ElementsAre("Open 0", "Open 1", "IPI 0x000C4200 to 0x00000000",
                          "IPI 0x00004200 to 0x00000000", "Close 0", "Close 1", "Lock 0", "Lock 1",
                          "StatusCode 0x00000001 0x03031005", "Agent Executor"));
  EXPECT_EQ(Console().substr(0, ExpectedPrefix().size() + 29),
            ExpectedPrefix() + "S3ResumeExecuteBootScript()\r\n");
  EXPECT_EQ(Console().find("SMM S3"), std::string::npos);
  EXPECT_EQ(Field(Platform().SmmRecord.ReturnCs), 0xEEEE);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SmramHobWithoutRecordTest,
                         ::testing::Values(NoRecordCase{"CpuStartZero", 0,
                                                        sizeof(EFI_SMRAM_DESCRIPTOR)},
                                           NoRecordCase{"DescriptorCutShort", 0, 8}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(RestoreFlowTest, SmramHobWithoutAccessPpiStillSignalsSmm) {
  PrepareWake();
  Platform().AddSmramHob();
  Platform().InstallSmmCommunication();
  Platform().ExecutorAction = s3::AgentAction::Stop;

  auto Outcome = Resume();
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  EXPECT_THAT(Events(), ElementsAre("Agent SmmResume", "IPI 0x000C4200 to 0x00000000",
                                    "IPI 0x00004200 to 0x00000000",
                                    "Communicate " + s3::GuidText(S3SmmInitDoneGuid),
                                    "StatusCode 0x00000001 0x03031005", "Agent Executor"));
  EXPECT_NE(Console().find("Signal S3SmmInitDone\r\n"), std::string::npos);
  EXPECT_EQ(Console().find("SMRAM regions"), std::string::npos);
  EXPECT_TRUE(PpiInstalled(S3SmmInitDoneGuid));
}

}  // namespace
