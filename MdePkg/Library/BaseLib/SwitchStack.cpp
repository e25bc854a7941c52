// The stack switch into an entry point that does not return.
#include <Keru/Processor.h>
#include <Library/DebugLib.h>
#include <Library/X86ModesLib.h>

void SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void *Context1, void *Context2,
                 void *NewStack) {
  ASSERT_AT_LINE(58, EntryPoint != ((void *) 0));
  ASSERT_AT_LINE(59, NewStack != ((void *) 0));
  // The UEFI calling convention wants a 16-byte aligned stack at every call.
  if (NewStack != nullptr) {
    ASSERT_AT_LINE(64, ((UINTN)NewStack & (16 - 1)) == 0);
  }
  SwitchStackJump(EntryPoint, Context1, Context2, NewStack);
  // The entry point came back: nothing waits for it on this stack.
  ASSERT_AT_LINE(75, ((BOOLEAN)(0==1)));
}
