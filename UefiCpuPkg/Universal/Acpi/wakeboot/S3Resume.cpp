// wakeboot: PEI module entry.
#include <Library/DebugLib.h>
#include <Pi/PeiServices.h>

extern "C" EFI_STATUS EFIAPI WakebootEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  DebugPortProbe();
  return EFI_SUCCESS;
}
