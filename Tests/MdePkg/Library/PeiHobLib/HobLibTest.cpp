// HOB list walks, GUID HOB creation and the checks of the HOB list access layer, against the
// PEI core double.
#include <Host/Testing/PeiCoreTest.h>
#include <Library/HobLib.h>

#include <array>
#include <cstring>

namespace {

using keru::test::AssertionLine;
using keru::test::PeiCoreTest;
using sim::PeiService;

const std::string kHobLib = "MdePkg/Library/PeiHobLib/HobLib";

constexpr EFI_GUID kOwner = {
    0x1E2D3C4B, 0x5A69, 0x7887, {0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0, 0x0F}};
// kOwner with only its last byte changed.
constexpr EFI_GUID kNearOwner = {
    0x1E2D3C4B, 0x5A69, 0x7887, {0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0, 0x0E}};

UINT8 *At(void *Hob, UINTN Offset) {
  return static_cast<UINT8 *>(Hob) + Offset;
}
UINT16 LengthOf(const void *Hob) {
  return static_cast<const EFI_HOB_GENERIC_HEADER *>(Hob)->HobLength;
}

class HobLibTest : public PeiCoreTest {};

TEST_F(HobLibTest, ListThatStartsWithTheEndHobHasNoMatch) {
  // A GUID HOB of the wanted name right behind the end HOB must not be reached.
  alignas(8) std::array<UINT8, 8 + 24> Image{};
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Image.data());
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  auto *Beyond = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Image.data() + 8);
  Beyond->Header = {EFI_HOB_TYPE_GUID_EXTENSION, 24, 0};
  Beyond->Name = kOwner;

  EXPECT_EQ(FindHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Image.data()), nullptr);
  EXPECT_EQ(FindGuidHob(&kOwner, Image.data()), nullptr);
}

TEST_F(HobLibTest, WalksByTypeAndByNameFromTheGivenHob) {
  void *Near = Core().AppendGuidHob(kNearOwner, nullptr, 8);
  void *Pool = Core().AppendHob(EFI_HOB_TYPE_MEMORY_POOL, 16);
  void *First = Core().AppendGuidHob(kOwner, nullptr, 16);
  void *Second = Core().AppendGuidHob(kOwner, nullptr, 8);

  // The HOB at the start is examined first.
  EXPECT_EQ(FindHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, First), First);
  EXPECT_EQ(FindHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Core().HobList()), Near);
  EXPECT_EQ(FindHobOfType(EFI_HOB_TYPE_MEMORY_POOL, Core().HobList()), Pool);
  EXPECT_EQ(FindHobOfType(EFI_HOB_TYPE_CPU, Core().HobList()), nullptr);

  // A name that differs in its last byte is skipped; the earlier of two equal names wins,
  // and the later is found from behind the earlier.
  EXPECT_EQ(FindFirstGuidHob(&kOwner), First);
  EXPECT_EQ(FindGuidHob(&kOwner, At(First, LengthOf(First))), Second);
  EXPECT_EQ(FindGuidHob(&kOwner, At(Second, LengthOf(Second))), nullptr);
  EXPECT_EQ(FindFirstGuidHob(&kNearOwner), Near);
}

TEST_F(HobLibTest, EveryLookupAsksTheCoreAndSeesNewHobs) {
  EXPECT_EQ(FindFirstGuidHob(&kOwner), nullptr);
  void *Later = Core().AppendGuidHob(kOwner, nullptr, 8);
  EXPECT_EQ(FindFirstGuidHob(&kOwner), Later);
  EXPECT_EQ(Core().Calls(PeiService::GetHobList), 2u);
  EXPECT_EQ(FetchHobList(), Core().HobList());
}

TEST_F(HobLibTest, NullStartStopsTheWalk) {
  EXPECT_DEAD_LOOP_WITH(FindHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, nullptr),
                        AssertionLine(kHobLib, 82, "HobStart != ((void *) 0)"));
  EXPECT_DEAD_LOOP_WITH(FindGuidHob(&kOwner, nullptr),
                        AssertionLine(kHobLib, 82, "HobStart != ((void *) 0)"));
}

// What the core was asked for by the last CreateHob call.
struct CreateHobRequest {
  UINT16 Type = 0;
  UINT16 Length = 0;
};
CreateHobRequest LastCreateHob;
EFI_PEI_CREATE_HOB RealCreateHob;

EFI_STATUS EFIAPI RecordingCreateHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                     UINT16 Length, void **Hob) {
  LastCreateHob = {Type, Length};
  return RealCreateHob(PeiServices, Type, Length, Hob);
}

TEST_F(HobLibTest, AddGuidHobAsksForHeaderPlusDataAndReturnsTheDataArea) {
  RealCreateHob = Core().Table().CreateHob;
  Core().Table().CreateHob = RecordingCreateHob;

  auto *Data = static_cast<UINT8 *>(AddGuidHob(&kOwner, 520));

  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(LastCreateHob.Type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(LastCreateHob.Length, 544);
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Data - 24);
  EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Hob->Header.HobLength, 544);
  EXPECT_SAME_BYTES(Data - 16, &kOwner, sizeof(EFI_GUID));
  EXPECT_EQ(FindFirstGuidHob(&kOwner), Hob);
  // The data area is left as the core handed it out.
  EXPECT_EQ(Data[0], Core().FillByte);
  EXPECT_EQ(Data[519], Core().FillByte);
}

// Counts and records each request and refuses it, so that no HOB is made.
UINTN CreateHobRequests = 0;
EFI_STATUS EFIAPI RecordingRefusingCreateHob(const EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length,
                                             void **Hob) {
  ++CreateHobRequests;
  LastCreateHob = {Type, Length};
  *Hob = nullptr;
  return EFI_OUT_OF_RESOURCES;
}

// HobLength is 16 bits: 65511 bytes of data make the longest GUID HOB (65535 bytes) and are
// asked for; one byte more, or a length whose sum with the header wraps, is refused before
// the core is asked, so that no HOB of a cut length (0 for 65512) ever enters the list.
TEST_F(HobLibTest, LengthThatHobLengthCannotHoldIsRefusedBeforeTheCoreIsAsked) {
  const std::string Line = AssertionLine(kHobLib, 250, "Hob != ((void *) 0)");
  Core().Table().CreateHob = RecordingRefusingCreateHob;
  struct {
    UINTN DataLength;
    bool Asked;
  } const Cases[] = {
      {65511, true},
      {65512, false},
      {0x10000, false},
      {~UINTN{0} - 23, false},  // 24 + DataLength wraps to 0
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE("DataLength " + std::to_string(Case.DataLength));
    LastCreateHob = {};
    CreateHobRequests = 0;
    EXPECT_DEAD_LOOP_WITH(AddGuidHob(&kOwner, Case.DataLength), Line);
    EXPECT_EQ(CreateHobRequests, Case.Asked ? 1u : 0u);
    EXPECT_EQ(LastCreateHob.Length, Case.Asked ? 65535 : 0);
  }
}

EFI_STATUS EFIAPI SuccessWithoutHob(const EFI_PEI_SERVICES **, UINT16, UINT16, void **Hob) {
  *Hob = nullptr;
  return EFI_SUCCESS;
}

TEST_F(HobLibTest, RefusedHobStopsAtTheCheckAndGivesNull) {
  const std::string Line = AssertionLine(kHobLib, 250, "Hob != ((void *) 0)");
  // A HOB-sized place the core "left behind"; AddGuidHob must not write into it.
  alignas(8) std::array<UINT8, 32> Stale{};

  // An error status: whatever the core left in the output is ignored.
  Core().FailService(PeiService::CreateHob, EFI_OUT_OF_RESOURCES, 0, 1, Stale.data());
  EXPECT_DEAD_LOOP_WITH(AddGuidHob(&kOwner, 8), Line);

  // Success without a HOB.
  Core().Table().CreateHob = SuccessWithoutHob;
  EXPECT_DEAD_LOOP_WITH(AddGuidHob(&kOwner, 8), Line);

  // Released by a debugger, AddGuidHob returns null and names nothing.
  Core().Reset();
  Machine().ReleaseDeadLoop = true;
  Core().FailService(PeiService::CreateHob, EFI_OUT_OF_RESOURCES, 0, 1, Stale.data());
  EXPECT_EQ(AddGuidHob(&kOwner, 8), nullptr);
  EXPECT_EQ(Stale, (std::array<UINT8, 32>{}));
  EXPECT_EQ(FindFirstGuidHob(&kOwner), nullptr);
}

TEST_F(HobLibTest, FailedGetHobListStopsAtItsStatusCheck) {
  Core().FailService(PeiService::GetHobList, EFI_NOT_FOUND);
  auto Console = keru::test::RunUntilDeadLoop([] { FetchHobList(); });
  ASSERT_TRUE(Console.has_value());
  EXPECT_EQ(*Console, "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
                          AssertionLine(kHobLib, 50, "!EFI_ERROR (Status)"));

  // Released by a debugger, the status check is followed by the check of the list itself,
  // which the failed call left null.
  Machine().ClearConsole();
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(FetchHobList(), nullptr);
  EXPECT_EQ(Machine().Console(), "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
                                     AssertionLine(kHobLib, 50, "!EFI_ERROR (Status)") +
                                     AssertionLine(kHobLib, 51, "HobList != ((void *) 0)"));
}

EFI_STATUS EFIAPI NullHobList(const EFI_PEI_SERVICES **, void **HobList) {
  *HobList = nullptr;
  return EFI_SUCCESS;
}

TEST_F(HobLibTest, NullHobListStopsAtItsCheck) {
  Core().Table().GetHobList = NullHobList;
  EXPECT_DEAD_LOOP_WITH(FetchHobList(), AssertionLine(kHobLib, 51, "HobList != ((void *) 0)"));
}

}  // namespace
