// cfgpanel's module data as a freshly loaded image holds it, for host scenarios that load the
// driver again (a simulated reboot) in one process.
#pragma once

#include <Host/Testing/LoadedImageData.h>
#include <KeruPkg/cfgpanel/Platform.h>

namespace keru::test {

// The driver's own data only; the libraries' pointers are dxe::ForgetLibraryData's.
inline void ForgetCfgpanelData() {
  SettingsHiiHandle = nullptr;
  SettingsConfigAccess = {};
  mGopEvent = nullptr;
  GopRegistration = nullptr;
  mGopModes = nullptr;
  GopModeCount = 0;
}

}  // namespace keru::test
