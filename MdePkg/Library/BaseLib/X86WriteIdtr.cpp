// Loading the IDT register.
#include <Keru/Processor.h>
#include <Library/DebugLib.h>
#include <Library/X86ModesLib.h>

void WriteIdtRegister(const IdtRecord *Idtr) {
  ASSERT_AT_LINE(37, Idtr != ((void *) 0));
  LoadIdtRegister(Idtr);
}
