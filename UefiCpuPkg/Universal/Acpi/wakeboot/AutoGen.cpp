// The file name is fixed: the module prints it in the assertion line of its start-up check.
// wakeboot's start-up: the image entry runs the library start-up steps in their fixed order
// and then the module's own entry.
#include "S3Resume.h"

#include <Library/AcpiTimerLib.h>
#include <Library/DebugLib.h>

extern "C" EFI_STATUS EFIAPI WakebootEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                           const EFI_PEI_SERVICES **PeiServices) {
  DebugPortProbe();
  EFI_STATUS Status = AcpiTimerLibConstructor();
  ASSERT_EFI_ERROR_AT_LINE(235, Status);
  InitializeLockBoxArea();
  return S3ResumeEntryPoint(FileHandle, PeiServices);
}
