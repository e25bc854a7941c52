// relayhub against the PEI core double: entry, registration rules across handler tables, and
// dispatch of reports made through the PEI service ReportStatusCode.
#include <Host/Testing/PeiCoreTest.h>
#include <MdeModulePkg/Universal/ReportStatusCodeRouter/Pei/relayhub.h>
#include <Pi/StatusCode.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using keru::test::AssertionLine;
using keru::test::PeiCoreTest;
using sim::PeiService;

// Runs the router's entry in a PEI core double, then registers, unregisters and reports, reading
// the handler tables directly from the HOB list to see where each callback landed. The handlers
// are template instances that log every call in a global list, so order and arguments can be
// compared afterwards. DuringCall lets a test act from inside a handler, and HandlerResult sets
// what handlers return. The fixture resets this shared state and runs the entry before each test;
// tests of entry itself reset the core and run it again.
const std::string kRelayhub = "MdeModulePkg/Universal/ReportStatusCodeRouter/Pei/relayhub";

// One report as a handler saw it.
struct Seen {
  int Handler;
  const EFI_PEI_SERVICES **PeiServices;
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  // Kept as the pointers received, so a test can check that the very same addresses were passed
  // on.
  const EFI_GUID *CallerId;
  const EFI_STATUS_CODE_DATA *Data;
};
// Global because a handler is a plain function with no context argument through which a fixture
// could be reached.
std::vector<Seen> Calls;
// Runs inside handler N before it returns (nested reports, registrations).
std::function<void(int)> DuringCall;
// What the handlers return; the router must not care.
EFI_STATUS HandlerResult = EFI_SUCCESS;

// The router tells callbacks apart by address, so each N needs a function of its own.
template <int N>
EFI_STATUS EFIAPI Handler(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                          EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                          const EFI_STATUS_CODE_DATA *Data) {
  // Logged before DuringCall runs, so an outer call stands ahead of the calls nested in it and
  // DuringCall already finds its own call counted.
  Calls.push_back({N, PeiServices, Type, Value, Instance, CallerId, Data});
  if (DuringCall) {
    DuringCall(N);
  }
  return HandlerResult;
}

// More than two tables of 64 slots can hold. The highest index used below is 101.
constexpr int kHandlers = 130;
// Expands 0 to 129 into Handler<0>, Handler<1> and so on, so that kHandler[N] is the function that
// logs N.
template <int... N>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(N)> MakeHandlers(
    std::integer_sequence<int, N...>) {
  return {Handler<N>...};
}
constexpr auto kHandler = MakeHandlers(std::make_integer_sequence<int, kHandlers>{});

// Slots hold callbacks as 64-bit integers, and 0 marks an emptied slot.
UINT64 AddressOf(int N) {
  return reinterpret_cast<UINT64>(kHandler[N]);
}

class RouterTest : public PeiCoreTest {
 protected:
  void SetUp() override {
    PeiCoreTest::SetUp();
    Calls.clear();
    DuringCall = nullptr;
    HandlerResult = EFI_SUCCESS;
    // Leaves each test with both interfaces installed and one empty table. The log is cleared
    // first because globals outlive the fixture.
    ASSERT_EQ(Core().RunPeim(RelayhubEntry), EFI_SUCCESS);
  }
  // A test's lambda may capture the fixture, which is destroyed after this, so it must not stay
  // behind in the global.
  void TearDown() override { DuringCall = nullptr; }

  // The handler tables in HOB-list order, found independently of the router's own walk.
  std::vector<HandlerTableHob *> Tables() {
    std::vector<HandlerTableHob *> Found;
    auto *Hob = static_cast<UINT8 *>(Core().HobList());
    // Each HOB starts with the generic header, whose HobLength leads to the next one, until the
    // end marker.
    for (auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
         Header->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Header) +
                                                             Header->HobLength)) {
      auto *Guid = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Header);
      // The type is tested first because only a GUID extension HOB has a Name to compare.
      if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
          std::memcmp(&Guid->Name, &HandlerTableGuid, sizeof(EFI_GUID)) == 0) {
        // Points into the HOB list itself, so later changes to a table show through it, but a
        // table added later needs a new call.
        Found.push_back(reinterpret_cast<HandlerTableHob *>(Header));
      }
    }
    return Found;
  }

  // A failed ASSERT in a helper returns from the helper only; the calling test runs on.
  void Register(int N) { ASSERT_EQ(RouterRegister(kHandler[N]), EFI_SUCCESS) << "handler " << N; }
  void Unregister(int N) {
    ASSERT_EQ(RouterUnregister(kHandler[N]), EFI_SUCCESS) << "handler " << N;
  }
  // Goes through the PEI service and not straight to RouterDispatch, so it also proves that the
  // installed interface is the one reached.
  EFI_STATUS Report(UINT32 Value = 0x03031005) {
    return Core().ReportStatusCode(EFI_PROGRESS_CODE, Value);
  }
  std::vector<int> CalledHandlers() {
    std::vector<int> Order;
    for (const Seen &Entry : Calls) {
      Order.push_back(Entry.Handler);
    }
    return Order;
  }
};

TEST_F(RouterTest, EntryPublishesBothInterfacesOverOneEmptyTable) {
  auto *Rsc = static_cast<EFI_PEI_RSC_HANDLER_PPI *>(Core().InstalledPpi(gEfiPeiRscHandlerPpiGuid));
  ASSERT_NE(Rsc, nullptr);
  EXPECT_EQ(Rsc->Register, RouterRegister);
  EXPECT_EQ(Rsc->Unregister, RouterUnregister);
  auto *Progress =
      static_cast<EFI_PEI_PROGRESS_CODE_PPI *>(Core().InstalledPpi(gEfiPeiStatusCodePpiGuid));
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(Progress->ReportStatusCode, RouterDispatch);

  auto Found = Tables();
  ASSERT_EQ(Found.size(), 1u);
  // 24 bytes of GUID HOB header, 8 up to the first slot, which cover the entry count, and 64 slots
  // of 8 bytes: 24 + 8 + 512 = 544.
  EXPECT_EQ(Found[0]->Hob.Header.HobLength, 544);
  EXPECT_EQ(Found[0]->NumberOfEntries, 0u);

  // A report with nobody registered succeeds and leaves everything as it was.
  const std::vector<UINT8> Before = Core().HobListBytes();
  EXPECT_EQ(Report(), EFI_SUCCESS);
  EXPECT_EQ(Core().HobListBytes(), Before);
}

TEST_F(RouterTest, ReportsReachHandlersWithTheirArgumentsUnchanged) {
  Register(0);
  Register(1);
  const EFI_GUID Caller = {
      0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};
  const EFI_STATUS_CODE_DATA Data = {20, 0, {}};

  EXPECT_EQ(Core().ReportStatusCode(0x80000002, 0x03031004, 7, &Caller, &Data), EFI_SUCCESS);
  EXPECT_EQ(Core().ReportStatusCode(0x00000001, 0x03031006, 0, nullptr, nullptr), EFI_SUCCESS);

  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(CalledHandlers(), (std::vector<int>{0, 1, 0, 1}));
  // Calls 0 and 1 belong to the first report, calls 2 and 3 to the second, whose optional pointers
  // are null.
  for (int Index : {0, 1}) {
    EXPECT_EQ(Calls[Index].PeiServices, Core().Services());
    EXPECT_EQ(Calls[Index].Type, 0x80000002u);
    EXPECT_EQ(Calls[Index].Value, 0x03031004u);
    EXPECT_EQ(Calls[Index].Instance, 7u);
    EXPECT_EQ(Calls[Index].CallerId, &Caller);
    EXPECT_EQ(Calls[Index].Data, &Data);
  }
  EXPECT_EQ(Calls[2].CallerId, nullptr);
  EXPECT_EQ(Calls[2].Data, nullptr);

  // The PeiServices value received is passed on, not fetched anew.
  Calls.clear();
  // Not a usable address: the router may pass this value on but must not read through it.
  auto *Fake = reinterpret_cast<const EFI_PEI_SERVICES **>(0x1000);
  EXPECT_EQ(RouterDispatch(Fake, 1, 2, 3, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].PeiServices, Fake);
}

TEST_F(RouterTest, RefusesNullUnknownAndDuplicateCallbacks) {
  EXPECT_EQ(RouterRegister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouterUnregister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouterUnregister(kHandler[0]), EFI_NOT_FOUND);

  Register(0);
  EXPECT_EQ(RouterRegister(kHandler[0]), EFI_ALREADY_STARTED);
  // The refused duplicate took no slot, so the report below reaches the handler once.
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 1u);
  Report();
  EXPECT_EQ(CalledHandlers(), (std::vector<int>{0}));

  Unregister(0);
  EXPECT_EQ(RouterUnregister(kHandler[0]), EFI_NOT_FOUND);
}

TEST_F(RouterTest, ReRegistrationGoesBehindTheEmptiedSlot) {
  Register(0);
  Unregister(0);
  Register(0);
  HandlerTableHob *Table = Tables()[0];
  // The count covers slots ever taken, not live callbacks. Unregistering zeroes slot 0 but leaves
  // the count at 1, so the next registration goes to slot 1 and makes it 2.
  EXPECT_EQ(Table->NumberOfEntries, 2u);
  EXPECT_EQ(Table->HandlerSlot[0], 0u);
  EXPECT_EQ(Table->HandlerSlot[1], AddressOf(0));
  Report();
  EXPECT_EQ(CalledHandlers(), (std::vector<int>{0}));
}

TEST_F(RouterTest, TableFullOfEmptiedSlotsIsReusedFromItsFirstSlot) {
  // Each cycle takes the next slot and empties it again, so 64 cycles leave a count of 64 with no
  // live callback.
  for (int Cycle = 0; Cycle < 64; ++Cycle) {
    Register(0);
    Unregister(0);
  }
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 64u);
  // No room is left at the end, so slot 0 is filled again. The count stays at 64 and no second
  // table is made.
  Register(0);
  auto Found = Tables();
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0]->HandlerSlot[0], AddressOf(0));
  EXPECT_EQ(Found[0]->NumberOfEntries, 64u);
}

TEST_F(RouterTest, SixtyFifthCallbackOpensASecondTable) {
  // Callbacks 0 to 63 fill the first table, and 64 becomes slot 0 of the second.
  for (int N = 0; N < 65; ++N) {
    Register(N);
  }
  auto Found = Tables();
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0]->NumberOfEntries, 64u);
  EXPECT_EQ(Found[1]->Hob.Header.HobLength, 544);
  EXPECT_EQ(Found[1]->NumberOfEntries, 1u);
  EXPECT_EQ(Found[1]->HandlerSlot[0], AddressOf(64));

  Report();
  std::vector<int> Expected(65);
  for (int N = 0; N < 65; ++N) {
    Expected[N] = N;
  }
  EXPECT_EQ(CalledHandlers(), Expected);
}

TEST_F(RouterTest, FirstPlaceInListOrderWins) {
  // A table with room at its end takes a new callback there, emptied slots or not.
  Register(0);
  Register(1);
  Unregister(0);
  // The count is 2 with slot 0 empty, so callback 2 goes to slot 2 and raises the count to 3.
  Register(2);
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 3u);
  EXPECT_EQ(Tables()[0]->HandlerSlot[2], AddressOf(2));
  EXPECT_EQ(Tables()[0]->HandlerSlot[0], 0u);

  // Once the table is full (64 in use), its emptied slot 0 is the first place.
  for (int N = 3; N < 64; ++N) {
    Register(N);
  }
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 64u);
  Register(64);
  EXPECT_EQ(Tables()[0]->HandlerSlot[0], AddressOf(64));
  ASSERT_EQ(Tables().size(), 1u);
  // Slot 0 is taken again and the first table has no emptied slot left, so this one needs a new
  // table.
  Register(65);
  ASSERT_EQ(Tables().size(), 2u);
  EXPECT_EQ(Tables()[1]->HandlerSlot[0], AddressOf(65));

  // An emptied slot of the full first table comes before the second table's room.
  Unregister(5);
  Register(100);
  EXPECT_EQ(Tables()[0]->HandlerSlot[5], AddressOf(100));
  // Slot 5 is filled again, so the search moves on to the second table, where 65 already holds
  // slot 0.
  Register(101);
  EXPECT_EQ(Tables()[1]->HandlerSlot[1], AddressOf(101));
  EXPECT_EQ(Tables()[1]->NumberOfEntries, 2u);
  EXPECT_EQ(Tables().size(), 2u);
}

TEST_F(RouterTest, DuplicateInALaterTableIsRefusedDespiteRoomBefore) {
  for (int N = 0; N < 65; ++N) {
    Register(N);
  }
  // Slot 3 is now a free place met before callback 64 in the second table. Taking it at once would
  // register 64 twice, so the search for duplicates has to cover all tables before anything is
  // written.
  Unregister(3);
  const std::vector<UINT8> Before = Core().HobListBytes();
  EXPECT_EQ(RouterRegister(kHandler[64]), EFI_ALREADY_STARTED);
  EXPECT_EQ(Core().HobListBytes(), Before);
}

TEST_F(RouterTest, NestedReportReachesEveryHandlerBeforeTheOuterGoesOn) {
  Register(0);
  Register(1);
  DuringCall = [this](int N) {
    // The nested report calls handler 0 again, with two calls logged by then. Without the size
    // test each call would report once more and the recursion would not end.
    if (N == 0 && Calls.size() == 1) {
      EXPECT_EQ(Report(0x03031006), EFI_SUCCESS);
    }
  };
  EXPECT_EQ(Report(0x03031005), EFI_SUCCESS);
  // Outer 0, nested 0, nested 1, then outer 1. The values checked below tell the two reports
  // apart.
  EXPECT_EQ(CalledHandlers(), (std::vector<int>{0, 0, 1, 1}));
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[1].Value, 0x03031006u);
  EXPECT_EQ(Calls[2].Value, 0x03031006u);
  EXPECT_EQ(Calls[3].Value, 0x03031005u);
}

TEST_F(RouterTest, RegistrationsDuringADispatchTakeEffectAtOnce) {
  Register(0);
  Register(1);
  Register(2);
  // Handler 0 adds handler 3 at the end of the table and removes handler 2 ahead of the walk.
  DuringCall = [](int N) {
    if (N == 0) {
      EXPECT_EQ(RouterRegister(kHandler[3]), EFI_SUCCESS);
      EXPECT_EQ(RouterUnregister(kHandler[2]), EFI_SUCCESS);
    }
  };
  Report();
  // After handler 0 the slots are 0, 1, empty, 3 and the count is 4. The walk must read count and
  // slots afresh at each step; a count taken at the start, 3, would miss handler 3.
  EXPECT_EQ(CalledHandlers(), (std::vector<int>{0, 1, 3}));
}

TEST_F(RouterTest, HandlerErrorsAreIgnored) {
  Register(0);
  Register(1);
  HandlerResult = EFI_DEVICE_ERROR;
  // Neither error ends the walk or reaches the reporter.
  EXPECT_EQ(Report(), EFI_SUCCESS);
  EXPECT_EQ(CalledHandlers(), (std::vector<int>{0, 1}));
}

// Installed before the router in two tests. A call to it would mean that the router's own
// interface had not taken its place.
EFI_STATUS EFIAPI EarlierProgressCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                      EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                                      const EFI_STATUS_CODE_DATA *) {
  ADD_FAILURE() << "the replaced progress code PPI was called";
  return EFI_SUCCESS;
}

TEST_F(RouterTest, EarlierProgressCodeInterfaceIsReplaced) {
  static constexpr EFI_PEI_PROGRESS_CODE_PPI Earlier = {EarlierProgressCode};
  // Static because the PPI database keeps pointers to descriptors, not copies, so descriptor and
  // interface must outlive the install call.
  static constexpr EFI_PEI_PPI_DESCRIPTOR EarlierDescriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
      const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&Earlier)};
  // SetUp has already run the entry. Starting over lets the earlier interface be in place before
  // the router arrives.
  Core().Reset();
  const EFI_PEI_SERVICES **Services = Core().Services();
  ASSERT_EQ((*Services)->InstallPpi(Services, &EarlierDescriptor), EFI_SUCCESS);

  ASSERT_EQ(Core().RunPeim(RelayhubEntry), EFI_SUCCESS);
  EXPECT_EQ(Core().Calls(PeiService::ReInstallPpi), 1u);
  // The router's handler interface and one progress code interface; a plain install would have
  // made three.
  EXPECT_EQ(Core().InstalledPpiCount(), 2u);
  EXPECT_EQ(Core().InstalledPpi(gEfiPeiStatusCodePpiGuid, 1), nullptr);
  Register(0);
  EXPECT_EQ(Report(), EFI_SUCCESS);
  EXPECT_EQ(CalledHandlers(), (std::vector<int>{0}));
}

// Where the entry stops when a service fails (the first table, either PPI, the reinstall over
// an earlier progress code PPI) is owned by the fault sweep
// (Tests/FaultSweep/StatusCodeFaultSweepTest.cpp); here only what it does when a debugger
// releases the stop.
TEST_F(RouterTest, TableThatCannotBeCreatedStopsTheModule) {
  // Released by a debugger, the creation reports both checks and the entry goes on without
  // writing through the missing table.
  Core().Reset();
  Machine().ClearConsole();
  // Lets execution continue past each failed check, so what the entry does without a table can be
  // seen.
  Machine().ReleaseDeadLoop = true;
  Core().FailService(PeiService::CreateHob, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Core().RunPeim(RelayhubEntry), EFI_SUCCESS);
  EXPECT_EQ(Console(),
            AssertionLine("MdePkg/Library/PeiHobLib/HobLib", 250, "Hob != ((void *) 0)") +
                AssertionLine(kRelayhub, 65, "NumberOfEntries != ((void *) 0)"));
  EXPECT_TRUE(Tables().empty());

  // A registration that needs a table it cannot get is refused, not half done.
  Machine().ClearConsole();
  EXPECT_EQ(RouterRegister(kHandler[0]), EFI_OUT_OF_RESOURCES);
  // Each attempt to create a table stops twice, once in the HOB library and once in the router:
  // two from the entry and two from this registration.
  EXPECT_EQ(Machine().DeadLoops, 4u);
}

}  // namespace
