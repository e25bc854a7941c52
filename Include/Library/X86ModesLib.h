// The base library's processor-mode operations that only wakeboot uses: the stack switch
// into an entry point that does not return, the 64-bit entry, the checked IDT register
// store and load, and CPUID leaves.
// Each guards its inputs with plain checks (DebugLib.h).
#pragma once

#include <Keru/Processor.h>
#include <Keru/X86.h>
#include <Uefi/BaseTypes.h>

// Calls EntryPoint (Context1, Context2) on NewStack (16-byte aligned). Never returns: an
// entry point that comes back stops at a failed check.
void SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void *Context1, void *Context2,
                 void *NewStack);

// Enters a 64-bit EntryPoint through CodeSelector of the loaded GDT, with Context1 and
// Context2 as its arguments and NewStack as its stack top. Never returns.
void EnablePaging64(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                    UINT64 NewStack);

// SIDT into Idtr, after its check. wakeboot reads the register through here; relayhub and
// traillog store it without the check (StoreIdtRegister).
void ReadIdtRegister(IdtRecord *Idtr);
// LIDT from Idtr, after its check.
void WriteIdtRegister(const IdtRecord *Idtr);

// CPUID of leaf Index (ECX not prepared, for leaves without sub-leaves), or of sub-leaf
// SubIndex; each result register is stored where its pointer is not null. Return Index.
UINT32 ReadCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 ReadCpuidSubleaf(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                        UINT32 *Edx);
