// wakeboot with every platform call it makes failing in turn: the PEI services of its entry
// and of a whole wake on a platform with SMM (one SMRAM region, SMM communication, a status
// code listener), and the members of the MM access and SMM communication PPIs. Each failing
// PEI service leaves a stale output behind, which the module must not use.
#include "FaultSweep.h"

#include <Guid/S3Events.h>
#include <Tests/UefiCpuPkg/Universal/Acpi/wakeboot/WakebootTest.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using keru::test::AssertionLine;
using keru::test::kS3ResumePath;
using keru::test::WakebootTest;
using sim::PeiService;
using namespace keru::test::sweep;

const std::string kHobLib = "MdePkg/Library/PeiHobLib/HobLib";

// The PEI services (in the order of sim::PeiService), then the calls into the SMM side.
enum class Target : UINTN {
  InstallPpi,
  ReInstallPpi,
  LocatePpi,
  GetHobList,
  CreateHob,
  AllocatePool,
  ReportStatusCode,
  MmOpen,
  MmClose,
  MmLock,
  Communicate,
  Count
};
constexpr UINTN kSmmTargets = 4;

static_assert(static_cast<UINTN>(Target::Count) == sim::kPeiServiceCount + kSmmTargets);
static_assert(static_cast<UINTN>(Target::ReportStatusCode) + 1 == sim::kPeiServiceCount,
              "the PEI targets are the PEI services, in their order");

bool IsPeiService(Target Which) {
  return static_cast<UINTN>(Which) < sim::kPeiServiceCount;
}

PeiService AsPeiService(Target Which) {
  return static_cast<PeiService>(static_cast<UINTN>(Which));
}

const char *TargetName(Target Which) {
  static const char *const SmmNames[kSmmTargets] = {"MmOpen", "MmClose", "MmLock", "Communicate"};
  return IsPeiService(Which) ? sim::PeiServiceName(AsPeiService(Which))
                             : SmmNames[static_cast<UINTN>(Which) - sim::kPeiServiceCount];
}

// MM access with one SMRAM region and SMM communication, counting their calls, recording
// them as the S3 platform does and failing one chosen call.
struct SmmSide {
  static constexpr UINTN kRegions = 1;
  UINTN Calls[kSmmTargets] = {};
  bool Armed = false;
  Target Failing = Target::Count;
  UINTN FailingCall = 0;

  EFI_PEI_MM_ACCESS_PPI MmAccess = {};
  EFI_PEI_PPI_DESCRIPTOR MmAccessDescriptor = {};
  EFI_PEI_SMM_COMMUNICATION_PPI Communication = {};
  EFI_PEI_PPI_DESCRIPTOR CommunicationDescriptor = {};

  UINTN &CallsOf(Target Which) { return Calls[static_cast<UINTN>(Which) - sim::kPeiServiceCount]; }
  // True when this call of Which is the one that fails.
  bool Enter(Target Which) {
    const UINTN Call = CallsOf(Which)++;
    return Armed && Which == Failing && Call == FailingCall;
  }
};

SmmSide gSmm;

EFI_STATUS MmAccessCall(Target Which, const char *Name, UINTN Index) {
  s3::Events().push_back(std::string(Name) + " " + std::to_string(Index));
  if (gSmm.Enter(Which)) {
    return kInjected;
  }
  return Index < SmmSide::kRegions ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MmOpen(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return MmAccessCall(Target::MmOpen, "Open", Index);
}
EFI_STATUS EFIAPI MmClose(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return MmAccessCall(Target::MmClose, "Close", Index);
}
EFI_STATUS EFIAPI MmLock(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return MmAccessCall(Target::MmLock, "Lock", Index);
}

EFI_STATUS EFIAPI Communicate(const EFI_PEI_SMM_COMMUNICATION_PPI *, void *CommBuffer, UINTN *) {
  EFI_GUID Event;
  std::memcpy(&Event, CommBuffer, sizeof(Event));
  s3::Events().push_back("Communicate " + s3::GuidText(Event));
  return gSmm.Enter(Target::Communicate) ? kInjected : EFI_SUCCESS;
}

struct Expect {
  // The console ends with this text at the stop; empty: the resume reaches the waking vector.
  std::string Stop;
  bool AtEntry = false;  // the stop comes in the entry, before any wake
  // Stop: the last event of a clean wake that still happens ("" for none), and what follows it.
  std::string Until;
  std::vector<std::string> Extra;
  // Goes on: the events of a clean wake that do not happen, text the console holds and text
  // it must not hold.
  std::vector<std::string> Missing;
  std::string Printed;
  std::string Unprinted;
};

using SweepRow = Row<Target, Expect>;
using SweepCase = Case<SweepRow>;

std::string EfiErrorStop(const std::string &Path, UINTN Line) {
  return EfiErrorPreamble() + AssertionLine(Path, Line, "!EFI_ERROR (Status)");
}

std::string Communicated(const EFI_GUID &Event) {
  return "Communicate " + s3::GuidText(Event);
}

// Everything the platform sees in a clean wake, in order.
const std::vector<std::string> &CleanEvents() {
  static const std::vector<std::string> Events = {
      "Open 0",
      "Open 1",
      "Agent SmmResume",
      "IPI 0x000C4200 to 0x00000000",
      "IPI 0x00004200 to 0x00000000",
      "Close 0",
      "Close 1",
      "Lock 0",
      "Lock 1",
      Communicated(S3SmmInitDoneGuid),
      "StatusCode 0x00000001 0x03031005",
      "Agent Executor",
      Communicated(EndOfS3ResumeGuid),
      "StatusCode 0x00000001 0x03031006",
      "Agent WakingVector32",
  };
  return Events;
}

std::string NoCommunication(const EFI_GUID &Event, const std::string &Next) {
  return "Signal " + s3::GuidText(Event) +
         " to SMM - Enter\r\nLocate Smm Communicate Ppi failed (" + kInjectedName + ")!\r\n" + Next;
}

std::string FailedCommunication(const EFI_GUID &Event) {
  return "SmmCommunicationPpi->Communicate return failure (" + kInjectedName + ")!\r\nSignal " +
         s3::GuidText(Event) + " to SMM - Exit (" + kInjectedName + ")\r\n";
}

// The module stops: at its entry, or during the wake after event Until of a clean wake (""
// for none) and then Extra.
Expect StopsAtEntry(std::string Stop) {
  Expect Result;
  Result.Stop = std::move(Stop);
  Result.AtEntry = true;
  return Result;
}
Expect Stops(std::string Stop, std::string Until = "", std::vector<std::string> Extra = {}) {
  Expect Result;
  Result.Stop = std::move(Stop);
  Result.Until = std::move(Until);
  Result.Extra = std::move(Extra);
  return Result;
}
// The resume reaches the waking vector without the events Missing, with Printed on the
// console and without Unprinted.
Expect GoesOn(std::vector<std::string> Missing = {}, std::string Printed = "",
              std::string Unprinted = "") {
  Expect Result;
  Result.Missing = std::move(Missing);
  Result.Printed = std::move(Printed);
  Result.Unprinted = std::move(Unprinted);
  return Result;
}

const std::vector<SweepRow> &Rows() {
  const std::string NoList = EfiErrorStop(kHobLib, 50);
  static const std::vector<SweepRow> Table = {
      {Target::InstallPpi, 0, 0, "resume PPI", StopsAtEntry(EfiErrorStop(kS3ResumePath, 1157))},
      {Target::InstallPpi, 1, 1, "S3SmmInitDone",
       Stops(EfiErrorStop(kS3ResumePath, 805), "Lock 1")},
      {Target::InstallPpi, 2, 2, "boot script done",
       Stops(EfiErrorStop(kS3ResumePath, 441), "Agent Executor")},
      {Target::InstallPpi, 3, 3, "end of PEI",
       Stops(EfiErrorStop(kS3ResumePath, 470), "Agent Executor")},
      // Without the MM access PPI SMRAM is neither opened nor closed and locked, silently;
      // without the communication PPI the signal is only reported as not sent.
      {Target::LocatePpi, 0, 0, "MM access to open SMRAM", GoesOn({"Open 0", "Open 1"})},
      {Target::LocatePpi, 1, 1, "MM access to close and lock SMRAM",
       GoesOn({"Close 0", "Close 1", "Lock 0", "Lock 1"}, "", "SMRAM regions")},
      {Target::LocatePpi, 2, 2, "SMM communication for S3SmmInitDone",
       GoesOn({Communicated(S3SmmInitDoneGuid)},
              NoCommunication(S3SmmInitDoneGuid, "PeiS3ResumeState - "))},
      {Target::LocatePpi, 3, 3, "SMM communication for EndOfS3Resume",
       GoesOn({Communicated(EndOfS3ResumeGuid)},
              NoCommunication(EndOfS3ResumeGuid, "S3ResumeBootOs() Stack Base"))},
      {Target::GetHobList, 0, 0, "SMRAM HOB before the SMM resume", Stops(NoList)},
      {Target::GetHobList, 1, 1, "SMRAM HOB before the boot script",
       Stops(NoList, "Agent SmmResume")},
      // Reported and stopped right after the signal, before the record is printed.
      {Target::AllocatePool, 0, 0, "PeiS3ResumeState",
       Stops("Signal " + s3::GuidText(S3SmmInitDoneGuid) + " to SMM - Exit (Success)\r\n" +
                 AssertionLine(kS3ResumePath, 867, "((BOOLEAN)(0==1))"),
             Communicated(S3SmmInitDoneGuid), {"StatusCode 0x80000002 0x03031005"})},
      // A status code that cannot be reported is simply not reported.
      {Target::ReportStatusCode, 0, 0, "boot script progress code",
       GoesOn({"StatusCode 0x00000001 0x03031005"})},
      {Target::ReportStatusCode, 1, 1, "OS wake progress code",
       GoesOn({"StatusCode 0x00000001 0x03031006"})},
      // An error ends the walk over the SMRAM regions, wherever it comes.
      {Target::MmOpen, 0, 0, "first region", GoesOn({"Open 1"})},
      {Target::MmOpen, 1, 1, "past the last region", GoesOn()},
      {Target::MmClose, 0, 0, "first region", GoesOn({"Close 1"})},
      {Target::MmClose, 1, 1, "past the last region", GoesOn()},
      {Target::MmLock, 0, 0, "first region", GoesOn({"Lock 1"})},
      {Target::MmLock, 1, 1, "past the last region", GoesOn()},
      {Target::Communicate, 0, 0, "S3SmmInitDone",
       GoesOn({}, FailedCommunication(S3SmmInitDoneGuid))},
      {Target::Communicate, 1, 1, "EndOfS3Resume",
       GoesOn({}, FailedCommunication(EndOfS3ResumeGuid))},
  };
  return Table;
}

// How a run ended.
enum class End { EntryStopped, WakeStopped, ReachedOs, Other };

struct Outcome {
  End Ended = End::Other;
  std::string Console;
  std::vector<std::string> Events;
};

class WakebootFaultSweepTest : public WakebootTest,
                               public ::testing::WithParamInterface<SweepCase> {
 protected:
  void SetUp() override {
    WakebootTest::SetUp();
    gSmm = {};
    gSmm.MmAccess = {MmOpen, MmClose, MmLock, nullptr, FALSE, FALSE};
    gSmm.MmAccessDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                               &EFI_PEI_MM_ACCESS_PPI_GUID, &gSmm.MmAccess};
    gSmm.Communication = {Communicate};
    gSmm.CommunicationDescriptor = {
        EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
        &EFI_PEI_SMM_COMMUNICATION_PPI_GUID, &gSmm.Communication};
    const EFI_PEI_SERVICES **Services = Core().Services();
    ASSERT_EQ((*Services)->InstallPpi(Services, &gSmm.MmAccessDescriptor), EFI_SUCCESS);
    ASSERT_EQ((*Services)->InstallPpi(Services, &gSmm.CommunicationDescriptor), EFI_SUCCESS);
    Platform().SaveResumeLockBoxes();
    Platform().AddSmramHob();
    Platform().InstallStatusCodeRecorder();
    for (UINTN Index = 0; Index < sim::kPeiServiceCount; ++Index) {
      Baseline[Index] = Core().Calls(static_cast<PeiService>(Index));
    }
    Events().clear();
    Machine().ClearConsole();
  }

  UINTN CallsSince(Target Which) {
    if (IsPeiService(Which)) {
      return Core().Calls(AsPeiService(Which)) - Baseline[static_cast<UINTN>(Which)];
    }
    return gSmm.CallsOf(Which);
  }

  void Fail(Target Which, UINTN Call) {
    if (IsPeiService(Which)) {
      Core().FailService(AsPeiService(Which), kInjected, Call, 1, Stale.Address());
    } else {
      gSmm.Armed = true;
      gSmm.Failing = Which;
      gSmm.FailingCall = Call;
    }
  }

  // This boot's entry, then the wake from S3 through the resume PPI it published.
  Outcome Run() {
    Outcome Result;
    auto EntryStop = keru::test::RunUntilDeadLoop(
        [this] { EXPECT_EQ(Core().RunPeim(WakebootEntry), EFI_SUCCESS); });
    if (EntryStop.has_value()) {
      Result.Ended = End::EntryStopped;
      Result.Console = *EntryStop;
    } else {
      auto *Resume =
          static_cast<EFI_PEI_S3_RESUME2_PPI *>(Core().InstalledPpi(EFI_PEI_S3_RESUME2_PPI_GUID));
      EXPECT_NE(Resume, nullptr);
      const sim::ScenarioOutcome Wake =
          sim::RunScenario([Resume] { Resume->S3RestoreConfig2(Resume); });
      if (Wake.End == sim::ScenarioEnd::DeadLoop) {
        Result.Ended = End::WakeStopped;
        Result.Console = Wake.Console;
      } else {
        const bool AtOs = Wake.End == sim::ScenarioEnd::EndedByAgent &&
                          Platform().WakingVector32Visits.size() == 1;
        Result.Ended = AtOs ? End::ReachedOs : End::Other;
        Result.Console = Console();
      }
    }
    Result.Events = Events();
    return Result;
  }

  UINTN Baseline[sim::kPeiServiceCount] = {};
  StaleOutput Stale;
};

bool EndsWith(const std::string &Text, const std::string &Tail) {
  return Text.size() >= Tail.size() &&
         Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

TEST_F(WakebootFaultSweepTest, CleanRunMakesTheCallsTheTableLists) {
  const Outcome Clean = Run();
  EXPECT_EQ(Clean.Ended, End::ReachedOs) << Clean.Console;
  EXPECT_EQ(Clean.Events, CleanEvents());
  for (UINTN Index = 0; Index < static_cast<UINTN>(Target::Count); ++Index) {
    const auto Which = static_cast<Target>(Index);
    EXPECT_EQ(CoverageGaps(Rows(), Which, CallsSince(Which), [](const SweepRow &) { return true; }),
              "")
        << TargetName(Which);
  }
}

TEST_P(WakebootFaultSweepTest, FailingCallDoesWhatTheModuleSays) {
  const SweepRow &Failing = *GetParam().From;
  const Expect &Expected = Failing.Expected;
  Stale.Arm();
  Fail(Failing.Service, GetParam().Call);
  const Outcome Result = Run();
  ASSERT_GT(CallsSince(Failing.Service), GetParam().Call) << "the failing call was never made";

  std::vector<std::string> Events;
  if (!Expected.Stop.empty()) {
    EXPECT_EQ(Result.Ended, Expected.AtEntry ? End::EntryStopped : End::WakeStopped);
    EXPECT_TRUE(EndsWith(Result.Console, Expected.Stop)) << "console: " << Result.Console;
    const auto &Clean = CleanEvents();
    const auto Last = Expected.Until.empty()
                          ? Clean.begin()
                          : std::find(Clean.begin(), Clean.end(), Expected.Until) + 1;
    Events.assign(Clean.begin(), Last);
    Events.insert(Events.end(), Expected.Extra.begin(), Expected.Extra.end());
  } else {
    EXPECT_EQ(Result.Ended, End::ReachedOs) << "console: " << Result.Console;
    Events = CleanEvents();
    for (const std::string &Gone : Expected.Missing) {
      Events.erase(std::find(Events.begin(), Events.end(), Gone));
    }
    EXPECT_NE(Result.Console.find(Expected.Printed), std::string::npos)
        << "console: " << Result.Console;
    if (!Expected.Unprinted.empty()) {
      EXPECT_EQ(Result.Console.find(Expected.Unprinted), std::string::npos)
          << "console: " << Result.Console;
    }
  }
  EXPECT_EQ(Result.Events, Events);
  EXPECT_TRUE(Stale.Untouched()) << "the stale output of the failed call was used";
}

INSTANTIATE_TEST_SUITE_P(Sweep, WakebootFaultSweepTest, ::testing::ValuesIn(Expand(Rows())),
                         [](const ::testing::TestParamInfo<SweepCase> &Info) {
                           return CaseName(TargetName(Info.param.From->Service), Info.param.Call,
                                           Info.param.From->Site);
                         });

}  // namespace
