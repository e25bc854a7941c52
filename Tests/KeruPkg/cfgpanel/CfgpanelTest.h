// Fixture for cfgpanel on the DXE double: the driver's module data is zero at every boot,
// as it is when the image is loaded, and the platform defines the two video settings.
#pragma once

#include <Host/Testing/DxeTest.h>
#include <KeruPkg/cfgpanel/Platform.h>

#include <vector>

namespace keru::test {

class CfgpanelTest : public DxeTest {
 protected:
  void SetUp() override;
  // Ends the boot and starts the next one; the variable store is kept.
  void Reboot();
  // The DXE core starts the driver image.
  EFI_STATUS Start() { return Core().StartImage(ImageHandle, DriverEntry); }
  // Installs a graphics output protocol on a new handle, as a video driver does.
  EFI_HANDLE InstallGop(dxe::GopDouble &Gop);

  void StoreConfig(const Bytes &Data);
  // The stored "PlatformConfig" bytes; empty when there is none.
  Bytes StoredConfig();
  UINT32 Pcd(UINTN Token);

  // The forms package as the database holds it now.
  Bytes RegisteredForms();

  static const std::vector<dxe::GopModeSize> kThreeModes;

 private:
  void ResetModuleData();
};

// The configuration header the browser builds for MainFormState on the driver's handle.
std::u16string MainFormStateHeader();

}  // namespace keru::test
