// Guarded 64-bit left shift.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT64 ShiftLeft64(UINT64 Value, UINTN Count) {
  ASSERT (Count < 64);
  // A released check shifts by Count modulo 64, as the processor's shift does.
  return Value << (Count & 63);
}
