// What the service functions of the DXE double share: the active core, and the failure a
// test injected into a service, returned before the service does anything else.
#pragma once

#include <Host/DxeCore/DxeCore.h>

namespace dxe {

inline DxeCore &Core() {
  return *DxeCore::Active();
}

}  // namespace dxe

// In a service function of the double: returns the failure a test injected for the service.
#define DXE_INJECT(Which)                                              \
  do {                                                                 \
    EFI_STATUS Injected;                                               \
    if (::dxe::Core().TakeFailure(::dxe::Service::Which, &Injected)) { \
      return Injected;                                                 \
    }                                                                  \
  } while (0)
