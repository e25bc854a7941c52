#include "ReadIdtrCounter.h"

#include <Library/X86ModesLib.h>

namespace {
UINTN Calls = 0;
}  // namespace

namespace keru::test {
UINTN ReadIdtRegisterCalls() {
  return Calls;
}
void ResetReadIdtRegisterCalls() {
  Calls = 0;
}
}  // namespace keru::test

// The linker's --wrap names for ReadIdtRegister(IdtRecord *), whose symbol is
// _Z15ReadIdtRegisterP9IdtRecord.
extern "C" void __real__Z15ReadIdtRegisterP9IdtRecord(IdtRecord *Idtr);
extern "C" void __wrap__Z15ReadIdtRegisterP9IdtRecord(IdtRecord *Idtr) {
  ++Calls;
  __real__Z15ReadIdtRegisterP9IdtRecord(Idtr);
}
