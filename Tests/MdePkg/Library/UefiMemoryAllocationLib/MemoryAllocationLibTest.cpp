// Pool wrappers over the boot services.
#include <Host/Testing/DxeTest.h>
#include <Library/MemoryAllocationLib.h>

namespace {

using keru::test::AssertionLine;
using keru::test::CheckLine;
using keru::test::DxeTest;

// GoogleTest runs SetUp before each test, so the test bodies call the pool wrappers with the base
// set-up done and the libraries already connected.
class MemoryAllocationLibTest : public DxeTest {
 protected:
  void SetUp() override {
    DxeTest::SetUp();
    ConnectLibraries();
  }
};

TEST_F(MemoryAllocationLibTest, AllocationsComeFromBootServicesDataAndFailToNull) {
  auto *Plain = static_cast<UINT8 *>(PoolAllocate(13));
  auto *Zeroed = static_cast<UINT8 *>(PoolAllocateZeroed(13));
  // ASSERT rather than EXPECT: a null buffer ends the test here, before the loop below reads
  // through Zeroed.
  ASSERT_NE(Plain, nullptr);
  ASSERT_NE(Zeroed, nullptr);
  // The count is of the bytes asked for, 13 + 13 = 26, with no rounding or header included.
  EXPECT_EQ(Core().LivePoolBytes(), 26u);
  // Both of boot-services data, the memory a driver gives back before the OS takes over.
  EXPECT_EQ(Core().PoolAllocations(EfiBootServicesData), 2u);
  EXPECT_EQ(Core().PoolAllocations(EfiRuntimeServicesData), 0u);
  for (int Index = 0; Index < 13; ++Index) {
    EXPECT_EQ(Zeroed[Index], 0) << "byte " << Index;
  }
  PoolFree(Plain);
  PoolFree(Zeroed);
  EXPECT_EQ(Core().LivePoolBuffers(), 0u);

  // Null must come back for either error, not just for exhausted memory, and from both wrappers.
  for (EFI_STATUS Status : {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}) {
    Core().FailService(dxe::Service::AllocatePool, Status, 0, 2);
    EXPECT_EQ(PoolAllocate(8), nullptr);
    EXPECT_EQ(PoolAllocateZeroed(8), nullptr);
  }
}

TEST_F(MemoryAllocationLibTest, FreeingWhatThePoolDidNotHandOutFailsTheStatusCheck) {
  // A stack address was never returned by the pool, so the free fails with Invalid Parameter.
  int Stack = 0;
  const std::string Path = "MdePkg/Library/UefiMemoryAllocationLib/MemoryAllocationLib";
  // Two messages are expected in this order: the decoded status, then the assertion naming the
  // failed check.
  EXPECT_DEAD_LOOP_WITH(
      PoolFree(&Stack),
      "\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n" +
          AssertionLine(Path, CheckLine(Path + ".cpp", "Status"), "!EFI_ERROR (Status)"));
  Reboot();  // the foreign free was the point
}

}  // namespace
