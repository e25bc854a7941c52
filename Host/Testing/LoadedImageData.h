// What a freshly loaded image's libraries hold: every table pointer the UEFI service libraries
// keep is null until the entry point fills it. Host scenarios that "reload" the image on a new
// DXE core (tests, benchmarks, fuzzers) forget the previous boot's pointers with this.
#pragma once

#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace dxe {

inline void ForgetLibraryData() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  gHiiString = nullptr;
  gHiiDatabase = nullptr;
  gHiiConfigRouting = nullptr;
  mDevicePathLibDevicePathUtilities = nullptr;
  mPcd = nullptr;
}

}  // namespace dxe
