// The services pointer below the IDT base, the checked SIDT and the two PPI shorthands.
#include <Host/Testing/PeiCoreTest.h>
#include <Keru/Processor.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/X86ModesLib.h>

#include "ReadIdtrCounter.h"

#include <array>

namespace {

using keru::test::AssertionLine;
using keru::test::PeiCoreTest;
using sim::PeiService;

using Fetch = const EFI_PEI_SERVICES **(*)();
// The tests loop over these so that all three fetchers meet the same rules: read the slot anew on
// each call and stop on zero.
constexpr Fetch kFetchers[] = {FetchPeiServices, FetchPeiServicesViaSidt,
                               FetchPeiServicesViaReadIdtr};

class PeiServicesTablePointerTest : public PeiCoreTest {
 protected:
  void SetUp() override {
    PeiCoreTest::SetUp();
    // The counter is a static of the whole executable, so counts from an earlier test would
    // otherwise carry over.
    keru::test::ResetReadIdtRegisterCalls();
  }
};

// relayhub and traillog store the register with a plain SIDT: neither FetchPeiServices nor
// the HOB and PPI helpers built on it go through the checked ReadIdtRegister.
TEST_F(PeiServicesTablePointerTest, BaseLibraryFetchUsesAPlainSidt) {
  // Static, like the GUID and descriptor, because a PPI is installed by pointer and these objects
  // must outlive the call.
  static UINT32 Interface = 7;
  static constexpr EFI_GUID Guid = {
      0x5E1D7B2A, 0x0C4F, 0x4A8E, {0x9B, 0x31, 0x6D, 0x02, 0xE7, 0x55, 0xC8, 0x14}};
  static constexpr EFI_PEI_PPI_DESCRIPTOR Descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid, &Interface};
  void *Found = nullptr;
  EXPECT_EQ(FetchPeiServices(), Core().Services());
  EXPECT_NE(FetchHobList(), nullptr);
  EXPECT_NE(AddGuidHob(&Guid, 8), nullptr);
  EXPECT_NE(FindFirstGuidHob(&Guid), nullptr);
  EXPECT_EQ(PublishPpis(&Descriptor), EFI_SUCCESS);
  EXPECT_EQ(FindPpi(&Guid, &Found), EFI_SUCCESS);
  // One store for each of the six calls above: the fetch itself, two HOB lookups, one HOB creation
  // and two PPI calls.
  EXPECT_EQ(Machine().CountAccesses(sim::Access::IdtStore), 6u);
  EXPECT_EQ(keru::test::ReadIdtRegisterCalls(), 0u);

  // Shows that the counter does count; the zero above would prove nothing if the wrapped symbol
  // were not linked in.
  EXPECT_EQ(FetchPeiServicesViaReadIdtr(), Core().Services());
  EXPECT_EQ(keru::test::ReadIdtRegisterCalls(), 1u);
}

TEST_F(PeiServicesTablePointerTest, ReadsTheSlotBelowTheIdtBaseOnEveryCall) {
  for (Fetch Fetcher : kFetchers) {
    Machine().ClearLog();
    EXPECT_EQ(Fetcher(), Core().Services());
    EXPECT_EQ(Fetcher(), Core().Services());
    // Two calls, two stores: the pointer is not kept from one call to the next.
    EXPECT_EQ(Machine().CountAccesses(sim::Access::IdtStore), 2u);
  }

  // Another IDT with another pointer below it: the next call follows the register.
  alignas(8) std::array<UINT64, 3> OtherIdt{0x1234567800ULL, 0, 0};
  // The base is element 1, so element 0 is the eight bytes below it, where the fetchers look.
  // Limit 15 is the last byte offset of the remaining two elements.
  IdtRecord Other{15, reinterpret_cast<UINT64>(&OtherIdt[1])};
  LoadIdtRegister(&Other);
  for (Fetch Fetcher : kFetchers) {
    // Compared as a number, since this made-up pointer must not be dereferenced.
    EXPECT_EQ(reinterpret_cast<UINT64>(Fetcher()), 0x1234567800ULL);
  }
}

TEST_F(PeiServicesTablePointerTest, ZeroBelowTheIdtBaseStopsAtTheCheck) {
  Core().SetServicesSlot(0);
  for (Fetch Fetcher : kFetchers) {
    auto Console = keru::test::RunUntilDeadLoop([&] { Fetcher(); });
    ASSERT_TRUE(Console.has_value());
    EXPECT_EQ(*Console,
              "ASSERT MdePkg/Library/PeiServicesTablePointerLibIdt/PeiServicesTablePointer(48): "
              "PeiServices != ((void *) 0)\r\n");
    // Without this the next fetcher's message would be compared together with this one's.
    Machine().ClearConsole();
  }
}

TEST_F(PeiServicesTablePointerTest, ReadIdtRegisterStoresTheRegisterAfterItsCheck) {
  IdtRecord Saved{};
  ReadIdtRegister(&Saved);
  // IdtRecord is packed: compare copies, never references to its members.
  const UINT64 Base = Saved.Base;
  const UINT16 Limit = Saved.Limit;
  const IdtRecord Expected = Core().Idtr();
  EXPECT_EQ(Base, UINT64{Expected.Base});
  EXPECT_EQ(Limit, UINT16{Expected.Limit});

  EXPECT_DEAD_LOOP_WITH(
      ReadIdtRegister(nullptr),
      AssertionLine("MdePkg/Library/BaseLib/X86ReadIdtr", 37, "Idtr != ((void *) 0)"));
}

// The arguments of the last LocatePpi call.
struct LocateRequest {
  const EFI_GUID *Guid = nullptr;
  // All ones, so that the 0 expected later proves a recorded call and not an untouched default.
  UINTN Instance = ~UINTN{0};
  EFI_PEI_PPI_DESCRIPTOR **Descriptor = nullptr;
};
LocateRequest LastLocate;
EFI_PEI_LOCATE_PPI RealLocatePpi;

// Records the arguments and then forwards them, so FindPpi still gets the core's own answer.
EFI_STATUS EFIAPI RecordingLocatePpi(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                     UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                                     void **Ppi) {
  LastLocate = {Guid, Instance, Descriptor};
  return RealLocatePpi(PeiServices, Guid, Instance, Descriptor, Ppi);
}

constexpr EFI_GUID kSomePpiGuid = {
    0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

TEST_F(PeiServicesTablePointerTest, ShorthandsPassTheCoresAnswerThrough) {
  static UINT32 Interface = 7;
  // Both entries share one GUID, and only the last carries the terminate flag. The second has a
  // null interface, so finding &Interface shows that instance 0, the first entry, was returned.
  static constexpr EFI_PEI_PPI_DESCRIPTOR List[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &kSomePpiGuid, &Interface},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kSomePpiGuid, nullptr}};
  // Saved before the table entry is replaced; the other way round the recorder would forward to
  // itself without end.
  RealLocatePpi = Core().Table().LocatePpi;
  Core().Table().LocatePpi = RecordingLocatePpi;

  void *Found = nullptr;
  EXPECT_EQ(FindPpi(&kSomePpiGuid, &Found), EFI_NOT_FOUND);

  EXPECT_EQ(PublishPpis(List), EFI_SUCCESS);
  EXPECT_EQ(Core().InstalledPpiCount(), 2u);
  EXPECT_EQ(FindPpi(&kSomePpiGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Interface);
  EXPECT_EQ(LastLocate.Guid, &kSomePpiGuid);
  EXPECT_EQ(LastLocate.Instance, 0u);
  EXPECT_EQ(LastLocate.Descriptor, nullptr);

  // The shorthands must hand back the service's status unchanged, so each is given a different
  // error to tell them apart.
  Core().FailService(PeiService::InstallPpi, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PublishPpis(List), EFI_OUT_OF_RESOURCES);
  Core().FailService(PeiService::LocatePpi, EFI_DEVICE_ERROR);
  EXPECT_EQ(FindPpi(&kSomePpiGuid, &Found), EFI_DEVICE_ERROR);
}

}  // namespace
