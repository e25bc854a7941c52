// SignalToSmm: the 24-byte message and the best-effort reporting.
#include "WakebootTest.h"

#include <Guid/S3Events.h>

#include <cstring>

namespace {

using keru::test::WakebootTest;

// Each test begins from the reset platform that WakebootTest sets up, so SMM communication exists
// only where a test installs it.
class SmmSignalTest : public WakebootTest {
 protected:
  const std::string Guid = s3::GuidText(S3SmmInitDoneGuid);
};

// Nothing is installed here, so the locate fails. The expected text has no Exit line: SignalToSmm
// stops there and never reaches Communicate.
TEST_F(SmmSignalTest, WithoutCommunicationPpiOnlyTheLocateFailureIsPrinted) {
  SignalToSmm(&S3SmmInitDoneGuid);
  EXPECT_EQ(Console(), "Signal " + Guid +
                           " to SMM - Enter\r\nLocate Smm Communicate Ppi failed (Not Found)!\r\n");
}

TEST_F(SmmSignalTest, MessageIsTheGuidAndAZeroLength) {
  Platform().InstallSmmCommunication();
  // The caller's GUID at an odd address.
  alignas(8) UINT8 Unaligned[17];
  std::memcpy(Unaligned + 1, &S3SmmInitDoneGuid, sizeof(EFI_GUID));
  SignalToSmm(reinterpret_cast<const EFI_GUID *>(Unaligned + 1));

  ASSERT_EQ(Platform().CommunicateCalls.size(), 1u);
  const s3::CommunicateCall &Call = Platform().CommunicateCalls[0];
  EXPECT_EQ(Call.CommSize, 24u);
  ASSERT_EQ(Call.Buffer.size(), 24u);
  EXPECT_SAME_BYTES(Call.Buffer.data(), &S3SmmInitDoneGuid, 16);
  EXPECT_EQ(std::vector<UINT8>(Call.Buffer.begin() + 16, Call.Buffer.end()),
            std::vector<UINT8>(8, 0));
  EXPECT_EQ(Console(), "Signal " + Guid + " to SMM - Enter\r\nSignal " + Guid +
                           " to SMM - Exit (Success)\r\n");
}

// The status passed to InstallSmmCommunication shows up twice, in the failure line and in the Exit
// line, which is still printed after an error.
TEST_F(SmmSignalTest, FailedCommunicateIsPrintedAndTheCallerGoesOn) {
  Platform().InstallSmmCommunication(EFI_DEVICE_ERROR);
  SignalToSmm(&S3SmmInitDoneGuid);
  EXPECT_EQ(Console(), "Signal " + Guid +
                           " to SMM - Enter\r\n"
                           "SmmCommunicationPpi->Communicate return failure (Device Error)!\r\n"
                           "Signal " +
                           Guid + " to SMM - Exit (Device Error)\r\n");
}

}  // namespace
