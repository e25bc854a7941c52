// Loading the IDT register.
#include <Keru/Processor.h>
#include <Library/DebugLib.h>
#include <Library/X86ModesLib.h>

void WriteIdtRegister(const IdtRecord *Idtr) {
  ASSERT_AT_LINE(37, Idtr != ((void *) 0));
  // Reached with a null record only when a debugger let the failed check go: the register
  // keeps the table it has rather than one read from address 0.
  if (Idtr == nullptr) {
    return;
  }
  LoadIdtRegister(Idtr);
}
