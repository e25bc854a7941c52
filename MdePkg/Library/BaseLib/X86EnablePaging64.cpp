// The 64-bit entry. This module already runs in 64-bit mode with paging on, so entering a
// 64-bit routine is a far transfer through the given 64-bit code selector of the loaded GDT;
// the caller has loaded that GDT and the routine's page tables into CR3.
#include <Keru/Processor.h>
#include <Library/DebugLib.h>
#include <Library/X86ModesLib.h>

void EnablePaging64(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                    UINT64 NewStack) {
  ASSERT_AT_LINE(62, EntryPoint != 0);
  ASSERT_AT_LINE(63, NewStack != 0);
  EnablePaging64Jump(CodeSelector, EntryPoint, Context1, Context2, NewStack);
  // Only the simulated machine comes back here (a routine that returned).
  DeadLoop();
}
