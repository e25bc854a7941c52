// Processor-mode operations of the S3 resume: segment registers, CR3 and the two ways of
// handing the processor to another agent on a new stack. Like Keru/Processor.h, each has two
// implementations behind the same declarations:
//   Arch/X64/ProcessorModes.cpp       the real instructions (images);
//   Host/Machine/SimProcessorModes.cpp the simulated machine (host build).
//
// The host build really switches stacks: SwitchStackJump and EnterLongModeEntry load the
// new stack pointer and call the entry point in the UEFI calling convention, exactly as the
// images do, so an entry point (a stub standing in for the SMM resume routine, the boot
// script executor or the operating system) sees the same argument registers and the same
// stack pointer. Host/Machine/SimModes.h describes how such a stub ends the scenario.
#pragma once

#include <Uefi/BaseTypes.h>

// Entry point of an agent that takes two pointer arguments in the UEFI convention and is
// not expected to return.
typedef void(EFIAPI *SWITCH_STACK_ENTRY_POINT)(void *Context1, void *Context2);

// MOV r16, CS.
UINT16 ReadCodeSelector();
// MOV to DS, ES, FS, GS and SS, in that order, all with Selector.
void ReloadDataSelectors(UINT16 Selector);
// MOV CR3: the root of the page tables.
void WriteCr3(UINT64 Value);

// Sets the stack pointer to NewStack - 32 (the home area of the four register arguments),
// passes Context1 in RCX and Context2 in RDX and calls EntryPoint, which therefore starts
// with the stack pointer at NewStack - 40. Returns, on the caller's own stack, only if
// EntryPoint returns. NewStack must be 16-byte aligned; nothing is checked here.
void SwitchStackJump(SWITCH_STACK_ENTRY_POINT EntryPoint, void *Context1, void *Context2,
                     void *NewStack);

// Far transfer to CodeSelector:EntryPoint, where CodeSelector names a 64-bit code segment of
// the loaded GDT. The routine starts like a called UEFI function: Context1 in RCX, Context2
// in RDX, the stack pointer at NewStack - 40 with a 32-byte home area above its return
// slot. It must not return: on the images its return slot leads into an endless PAUSE loop,
// on the host the call returns to the caller.
void EnterLongModeEntry(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1,
                        UINT64 Context2, UINT64 NewStack);
