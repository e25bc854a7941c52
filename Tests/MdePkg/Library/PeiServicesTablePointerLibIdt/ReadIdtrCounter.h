// Counts the calls of ReadIdtRegister made from other object files. The test executables that
// include ReadIdtrCounter.cpp link with --wrap on ReadIdtRegister's symbol (see CMakeLists.txt),
// so every such call passes through the counter on its way to the real function.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::test {

UINTN ReadIdtRegisterCalls();
void ResetReadIdtRegisterCalls();

}  // namespace keru::test
