// ReadIdtRegister: the checked SIDT of the base library.
//
// wakeboot reads the IDT register through here, both to find the PEI services pointer below
// the IDT base and to save the register before it hands the processor to an agent that may
// load its own IDT. relayhub and traillog do not carry it.
#include <Keru/Processor.h>
#include <Library/DebugLib.h>
#include <Library/X86ModesLib.h>

void ReadIdtRegister(IdtRecord *Idtr) {
  ASSERT_AT_LINE(37, Idtr != ((void *) 0));
  // Reached with a null record only when a debugger let the failed check go.
  if (Idtr == nullptr) {
    return;
  }
  StoreIdtRegister(Idtr);
}
