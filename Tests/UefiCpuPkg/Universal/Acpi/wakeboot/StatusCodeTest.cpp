// PostStatusCode: which kinds are reported, with what arguments, and the result.
#include "WakebootTest.h"

namespace {

using keru::test::WakebootTest;

class StatusCodeTest : public WakebootTest {};

TEST_F(StatusCodeTest, OnlyProgressErrorAndDebugCodesAreReported) {
  Platform().InstallStatusCodeRecorder();
  for (UINT32 Type : {0x00000000u, 0x00000004u, 0x000000FFu, 0x80000104u}) {
    EXPECT_EQ(PostStatusCode(Type, 0x03031005), EFI_UNSUPPORTED) << "type 0x" << s3::Hex(Type);
  }
  EXPECT_EQ(Core().Calls(sim::PeiService::ReportStatusCode), 0u);

  for (UINT32 Type : {0x00000001u, 0x40000002u, 0x80000002u, 0x00000003u}) {
    EXPECT_EQ(PostStatusCode(Type, 0x03031006), EFI_SUCCESS) << "type 0x" << s3::Hex(Type);
  }
  ASSERT_EQ(Platform().StatusCodes.size(), 4u);
  for (const s3::StatusCodeReport &Report : Platform().StatusCodes) {
    EXPECT_EQ(Report.Value, 0x03031006u);
    EXPECT_EQ(Report.Instance, 0u);
    EXPECT_EQ(Report.CallerId, &WakebootCallerId);
    EXPECT_EQ(Report.Data, nullptr);
  }
  EXPECT_EQ(s3::GuidText(WakebootCallerId), "89E549B0-7CFE-449D-9BA3-10D8B2312D71");
}

TEST_F(StatusCodeTest, NoRouterYetCountsAsSuccessOtherResultsPassThrough) {
  // The core answers EFI_NOT_AVAILABLE_YET while no progress code PPI is installed.
  EXPECT_EQ(PostStatusCode(0x00000001, 0x03031005), EFI_SUCCESS);
  // The success above came from a real call whose result was translated, not from skipping the
  // call.
  EXPECT_EQ(Core().Calls(sim::PeiService::ReportStatusCode), 1u);

  Platform().InstallStatusCodeRecorder(EFI_DEVICE_ERROR);
  EXPECT_EQ(PostStatusCode(0x80000002, 0x03031004), EFI_DEVICE_ERROR);
  // The recorder stays installed and now gives this status itself, which is mapped to success as
  // well.
  Platform().StatusCodeResult = EFI_NOT_AVAILABLE_YET;
  EXPECT_EQ(PostStatusCode(0x80000002, 0x03031004), EFI_SUCCESS);
}

}  // namespace
