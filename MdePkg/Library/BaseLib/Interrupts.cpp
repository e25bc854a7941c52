// Saving and restoring the calling processor's interrupt flag around work that must not be
// interrupted.
#include <Keru/Processor.h>
#include <Library/BaseLib.h>

BOOLEAN SuspendInterrupts() {
  // The flag is read before interrupts are disabled, so the result is the previous state.
  const BOOLEAN WereEnabled = (ReadFlags() & kRflagsInterruptEnable) != 0 ? TRUE : FALSE;
  DisableInterrupts();
  return WereEnabled;
}

BOOLEAN RestoreInterrupts(BOOLEAN Enable) {
  if (Enable) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
  return Enable;
}
