// cfgpanel: DXE driver entry.
#include <Library/DebugLib.h>

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, void *SystemTable) {
  DebugPortProbe();
  return EFI_SUCCESS;
}
