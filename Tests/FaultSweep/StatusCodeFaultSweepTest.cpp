// relayhub and traillog with every PEI service call they make failing in turn: both entries,
// 64 further registrations (the last of which needs a second handler table), one report
// through the ReportStatusCode service and one unregistration. Each failing call leaves a stale
// output behind, which the modules must not use.
#include "FaultSweep.h"

#include <Host/Testing/PeiCoreTest.h>
#include <Library/HobLib.h>
#include <MdeModulePkg/Universal/ReportStatusCodeRouter/Pei/relayhub.h>
#include <MdeModulePkg/Universal/StatusCodeHandler/Pei/traillog.h>
#include <Pi/StatusCode.h>

#include <array>
#include <optional>
#include <ostream>
#include <utility>

namespace {

using keru::test::AssertionLine;
using keru::test::PeiCoreTest;
using sim::PeiService;
using namespace keru::test::sweep;

const std::string kRelayhub = "MdeModulePkg/Universal/ReportStatusCodeRouter/Pei/relayhub";
const std::string kTraillog = "MdeModulePkg/Universal/StatusCodeHandler/Pei/traillog";
const std::string kHobLib = "MdePkg/Library/PeiHobLib/HobLib";

// The services the two modules call. ReportStatusCode is left out: here only the test
// reports, the modules never do.
constexpr std::array kSwept = {PeiService::InstallPpi, PeiService::ReInstallPpi,
                               PeiService::LocatePpi,  PeiService::GetHobList,
                               PeiService::CreateHob,  PeiService::AllocatePool};

// The platform before relayhub runs: no progress code interface yet, or one that another
// module installed first (which relayhub takes the place of).
enum class Platform { Plain, EarlierProgressCode, Both };

// What a run that does not stop leaves behind.
struct Effect {
  UINTN Refused;       // entries, registrations and the report that did not return EFI_SUCCESS
  UINTN HandlerCalls;  // calls of the 64 test handlers
  UINTN Logged;        // records in traillog's log
  UINTN EarlierCalls;  // calls of the earlier progress code interface
  bool operator==(const Effect &) const = default;
};

void PrintTo(const Effect &Value, std::ostream *Out) {
  *Out << "{Refused " << Value.Refused << ", HandlerCalls " << Value.HandlerCalls << ", Logged "
       << Value.Logged << ", EarlierCalls " << Value.EarlierCalls << "}";
}

constexpr UINTN kTestHandlers = 64;
// The report reached every handler and the log.
constexpr Effect kRouted = {0, kTestHandlers, 1, 0};
// The report reached only the earlier interface: the router stands behind it.
constexpr Effect kBypassed = {0, 0, 0, 1};

struct Expect {
  Platform On;
  std::string Stop;  // the whole console at the stop; empty: the run goes on to its end
  Effect Goes = {};
};

using SweepRow = Row<PeiService, Expect>;
using SweepCase = Case<SweepRow>;

std::string EfiErrorStop(const std::string &Path, UINTN Line) {
  return EfiErrorPreamble() + AssertionLine(Path, Line, "!EFI_ERROR (Status)");
}

Expect Stops(Platform On, std::string Console) {
  return {On, std::move(Console)};
}
Expect GoesOn(Platform On, Effect Goes) {
  return {On, "", Goes};
}

const std::vector<SweepRow> &Rows() {
  constexpr Platform Both = Platform::Both;
  constexpr Platform Plain = Platform::Plain;
  constexpr Platform Earlier = Platform::EarlierProgressCode;
  const std::string NoHob = AssertionLine(kHobLib, 250, "Hob != ((void *) 0)");
  const std::string NoList = EfiErrorStop(kHobLib, 50);
  static const std::vector<SweepRow> Table = {
      {PeiService::InstallPpi, 0, 0, "router PPI", Stops(Both, EfiErrorStop(kRelayhub, 299))},
      {PeiService::InstallPpi, 1, 1, "progress code PPI",
       Stops(Plain, EfiErrorStop(kRelayhub, 318))},
      {PeiService::ReInstallPpi, 0, 0, "progress code PPI over the earlier one",
       Stops(Earlier, EfiErrorStop(kRelayhub, 318))},
      // The lookup of an earlier progress code interface: when there is none, failing it
      // changes nothing; when there is one, the router is published beside it and the core
      // keeps calling the earlier one.
      {PeiService::LocatePpi, 0, 0, "no earlier progress code PPI", GoesOn(Plain, kRouted)},
      {PeiService::LocatePpi, 0, 0, "earlier progress code PPI", GoesOn(Earlier, kBypassed)},
      {PeiService::LocatePpi, 1, 1, "router PPI for traillog",
       Stops(Both, EfiErrorStop(kTraillog, 47))},
      {PeiService::CreateHob, 0, 0, "first handler table", Stops(Both, NoHob)},
      {PeiService::CreateHob, 1, 1, "log", Stops(Both, NoHob)},
      {PeiService::CreateHob, 2, 2, "second handler table", Stops(Both, NoHob)},
      {PeiService::GetHobList, 0, 0, "traillog registration", Stops(Both, NoList)},
      {PeiService::GetHobList, 1, kTestHandlers, "further registrations", Stops(Both, NoList)},
      {PeiService::GetHobList, kTestHandlers + 1, kTestHandlers + 1, "report table walk",
       Stops(Both, NoList)},
      {PeiService::GetHobList, kTestHandlers + 2, kTestHandlers + 2, "log handler",
       Stops(Both, NoList)},
      {PeiService::GetHobList, kTestHandlers + 3, kTestHandlers + 3, "unregistration",
       Stops(Both, NoList)},
  };
  return Table;
}

bool Applies(Platform Row, Platform On) {
  return Row == Platform::Both || Row == On;
}

// Distinct callbacks, each counting its own calls.
std::array<UINTN, kTestHandlers> gHandlerCalls;

template <int N>
EFI_STATUS EFIAPI TestHandler(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                              EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                              const EFI_STATUS_CODE_DATA *) {
  ++gHandlerCalls[N];
  return EFI_SUCCESS;
}

template <int... N>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(N)> MakeHandlers(
    std::integer_sequence<int, N...>) {
  return {TestHandler<N>...};
}
constexpr auto kHandlers = MakeHandlers(std::make_integer_sequence<int, kTestHandlers>{});

UINTN gEarlierCalls = 0;

EFI_STATUS EFIAPI EarlierProgressCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                      EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                                      const EFI_STATUS_CODE_DATA *) {
  ++gEarlierCalls;
  return EFI_SUCCESS;
}

constexpr EFI_PEI_PROGRESS_CODE_PPI kEarlier = {EarlierProgressCode};
constexpr EFI_PEI_PPI_DESCRIPTOR kEarlierDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
    const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&kEarlier)};

class StatusCodeFaultSweepTest : public PeiCoreTest,
                                 public ::testing::WithParamInterface<SweepCase> {
 protected:
  // A fresh core as the platform leaves it; calls are counted from here on.
  void Prepare(Platform On) {
    Core().Reset();
    gHandlerCalls.fill(0);
    gEarlierCalls = 0;
    if (On == Platform::EarlierProgressCode) {
      const EFI_PEI_SERVICES **Services = Core().Services();
      ASSERT_EQ((*Services)->InstallPpi(Services, &kEarlierDescriptor), EFI_SUCCESS);
    }
    for (PeiService Service : kSwept) {
      Baseline[static_cast<UINTN>(Service)] = Core().Calls(Service);
    }
    Machine().ClearConsole();
  }
  UINTN CallsSince(PeiService Service) {
    return Core().Calls(Service) - Baseline[static_cast<UINTN>(Service)];
  }

  // This boot's dispatch (relayhub, then traillog), 64 more handlers (the last one opens a
  // second table), one report, and one handler taken away again.
  Effect Run() {
    Effect Result = {};
    auto Count = [&Result](EFI_STATUS Status) { Result.Refused += Status != EFI_SUCCESS; };
    Count(Core().RunPeim(RelayhubEntry));
    Count(Core().RunPeim(TraillogEntry));
    for (EFI_PEI_RSC_HANDLER_CALLBACK Handler : kHandlers) {
      Count(RouterRegister(Handler));
    }
    Count(Core().ReportStatusCode(EFI_PROGRESS_CODE, 0x03031005));
    Count(RouterUnregister(kHandlers[0]));
    for (UINTN Calls : gHandlerCalls) {
      Result.HandlerCalls += Calls;
    }
    const auto *Log =
        static_cast<const MemoryLogHob *>(FindGuidHob(&MemoryLogGuid, Core().HobList()));
    Result.Logged = Log == nullptr ? 0 : Log->PacketHeader.NextRecord;
    Result.EarlierCalls = gEarlierCalls;
    return Result;
  }

  UINTN Baseline[sim::kPeiServiceCount] = {};
  StaleOutput Stale;
};

TEST_F(StatusCodeFaultSweepTest, CleanRunMakesTheCallsTheTableLists) {
  for (Platform On : {Platform::Plain, Platform::EarlierProgressCode}) {
    SCOPED_TRACE(On == Platform::Plain ? "plain platform" : "earlier progress code PPI");
    Prepare(On);
    EXPECT_EQ(Run(), kRouted);
    EXPECT_EQ(Console(), "");
    for (PeiService Service : kSwept) {
      EXPECT_EQ(
          CoverageGaps(Rows(), Service, CallsSince(Service),
                       [On](const SweepRow &Entry) { return Applies(Entry.Expected.On, On); }),
          "")
          << sim::PeiServiceName(Service);
    }
  }
}

TEST_P(StatusCodeFaultSweepTest, FailingCallDoesWhatTheModuleSays) {
  const SweepRow &Failing = *GetParam().From;
  const UINTN Call = GetParam().Call;
  for (Platform On : {Platform::Plain, Platform::EarlierProgressCode}) {
    if (!Applies(Failing.Expected.On, On)) {
      continue;
    }
    SCOPED_TRACE(On == Platform::Plain ? "plain platform" : "earlier progress code PPI");
    Prepare(On);
    Stale.Arm();
    Core().FailService(Failing.Service, kInjected, Call, 1, Stale.Address());
    std::optional<Effect> Result;
    const auto Stop = keru::test::RunUntilDeadLoop([&] { Result = Run(); });
    ASSERT_GT(CallsSince(Failing.Service), Call) << "the failing call was never made";
    if (!Failing.Expected.Stop.empty()) {
      ASSERT_TRUE(Stop.has_value()) << "expected a stop";
      EXPECT_EQ(*Stop, Failing.Expected.Stop);
    } else {
      ASSERT_FALSE(Stop.has_value()) << "console: " << *Stop;
      EXPECT_EQ(*Result, Failing.Expected.Goes);
      EXPECT_EQ(Console(), "");
    }
    EXPECT_TRUE(Stale.Untouched()) << "the stale output of the failed call was used";
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, StatusCodeFaultSweepTest, ::testing::ValuesIn(Expand(Rows())),
                         [](const ::testing::TestParamInfo<SweepCase> &Info) {
                           return CaseName(sim::PeiServiceName(Info.param.From->Service),
                                           Info.param.Call, Info.param.From->Site);
                         });

}  // namespace
