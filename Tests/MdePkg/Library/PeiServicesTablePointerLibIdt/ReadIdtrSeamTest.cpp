// The link seam of wakeboot: with FetchPeiServicesReadIdtr.cpp linked in place of the base
// library's FetchPeiServices, every service call, those of the shared HOB and PPI helpers
// included, reads the IDT register through ReadIdtRegister.
#include <Host/Testing/PeiCoreTest.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

#include "ReadIdtrCounter.h"

namespace {

using keru::test::PeiCoreTest;
using keru::test::ReadIdtRegisterCalls;

constexpr EFI_GUID kGuid = {
    0x2F6B0E91, 0x7D3A, 0x4C52, {0xA8, 0x0E, 0x4B, 0x9C, 0x13, 0x77, 0xD2, 0x60}};

class PeiServicesReadIdtrSeamTest : public PeiCoreTest {
 protected:
  void SetUp() override {
    PeiCoreTest::SetUp();
    keru::test::ResetReadIdtRegisterCalls();
  }
};

TEST_F(PeiServicesReadIdtrSeamTest, EveryServiceCallReadsTheIdtThroughReadIdtRegister) {
  static UINT32 Interface = 7;
  static constexpr EFI_PEI_PPI_DESCRIPTOR Descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kGuid, &Interface};
  void *Found = nullptr;
  EXPECT_EQ(FetchPeiServices(), Core().Services());
  EXPECT_NE(FetchHobList(), nullptr);
  EXPECT_NE(AddGuidHob(&kGuid, 8), nullptr);
  EXPECT_NE(FindFirstGuidHob(&kGuid), nullptr);
  EXPECT_EQ(PublishPpis(&Descriptor), EFI_SUCCESS);
  EXPECT_EQ(FindPpi(&kGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Interface);
  // One SIDT per service call, each of them inside ReadIdtRegister.
  EXPECT_EQ(ReadIdtRegisterCalls(), 6u);
  EXPECT_EQ(Machine().CountAccesses(sim::Access::IdtStore), 6u);
}

TEST_F(PeiServicesReadIdtrSeamTest, ZeroBelowTheIdtBaseStillStopsAtTheCheck) {
  Core().SetServicesSlot(0);
  EXPECT_DEAD_LOOP_WITH(
      FetchHobList(),
      "ASSERT MdePkg/Library/PeiServicesTablePointerLibIdt/PeiServicesTablePointer(48): "
      "PeiServices != ((void *) 0)\r\n");
  EXPECT_EQ(ReadIdtRegisterCalls(), 1u);
}

}  // namespace
