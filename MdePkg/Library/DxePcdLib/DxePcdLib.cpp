// Dynamic platform settings through the platform's PCD protocol.
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

constinit PCD_PROTOCOL *mPcd = nullptr;

PCD_PROTOCOL *LocatePcdServices() {
  // Located on first use only: a boot without a stored preference never needs it.
  if (mPcd == nullptr) {
    EFI_STATUS Status =
        gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<void **>(&mPcd));
    ASSERT_EFI_ERROR (Status);
    ASSERT (mPcd != ((void *) 0));
  }
  return mPcd;
}
