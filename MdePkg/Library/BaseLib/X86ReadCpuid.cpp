// CPUID leaves with optional result pointers.
#include <Keru/Processor.h>
#include <Library/X86ModesLib.h>

namespace {

void StoreResult(const CpuidResult &Result, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  if (Eax != nullptr) {
    *Eax = Result.Eax;
  }
  if (Ebx != nullptr) {
    *Ebx = Result.Ebx;
  }
  if (Ecx != nullptr) {
    *Ecx = Result.Ecx;
  }
  if (Edx != nullptr) {
    *Edx = Result.Edx;
  }
}

}  // namespace

// A leaf without subleaves is read as its subleaf 0, so both share one body.
UINT32 ReadCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  return ReadCpuidSubleaf(Index, 0, Eax, Ebx, Ecx, Edx);
}

UINT32 ReadCpuidSubleaf(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                        UINT32 *Edx) {
  StoreResult(Cpuid(Index, SubIndex), Eax, Ebx, Ecx, Edx);
  return Index;
}
