// The processor interface: every privileged or processor-level operation of the system,
// each wrapped exactly once. Two implementations exist behind these declarations:
//   Arch/X64          the real instructions, linked into the firmware images;
//   Host/Machine      a simulated machine, linked into the host build and its tests.
// Nothing else in the tree contains inline assembly or touches hardware directly.
//
// One name per instruction or transfer. Where a module carries a checked operation under the
// system's own name (ReadIdtRegister, WriteIdtRegister, SwitchStack, EnablePaging64,
// ReadCpuid, MappedRead32: Library/X86ModesLib.h, Library/MappedIoLib.h), that operation checks
// its inputs and calls exactly one of the functions below (StoreIdtRegister, LoadIdtRegister,
// SwitchStackJump, EnablePaging64Jump, Cpuid, MmioRead32).
#pragma once

#include <Keru/X86.h>
#include <Uefi/BaseTypes.h>

// Single I/O port accesses (IN/OUT).
UINT8 PortRead8(UINT16 Port);
UINT16 PortRead16(UINT16 Port);
UINT32 PortRead32(UINT16 Port);
void PortWrite8(UINT16 Port, UINT8 Value);
void PortWrite16(UINT16 Port, UINT16 Value);
void PortWrite32(UINT16 Port, UINT32 Value);

// Repeated string I/O (CLD; REP INS/OUTS): Count elements, ascending addresses.
void PortReadRepeat8(UINT16 Port, UINT8 *Buffer, UINTN Count);
void PortReadRepeat16(UINT16 Port, UINT16 *Buffer, UINTN Count);
void PortReadRepeat32(UINT16 Port, UINT32 *Buffer, UINTN Count);
void PortWriteRepeat8(UINT16 Port, const UINT8 *Buffer, UINTN Count);
void PortWriteRepeat16(UINT16 Port, const UINT16 *Buffer, UINTN Count);
void PortWriteRepeat32(UINT16 Port, const UINT32 *Buffer, UINTN Count);

// Repeated string moves, stores and compares on memory (REP MOVS/STOS, REPE CMPSB).
void MoveQwordsForward(void *Destination, const void *Source, UINTN Count);
void MoveBytesForward(void *Destination, const void *Source, UINTN Count);
// STD; REP MOVSB from the last byte down to the first; CLD. Both pointers name the last byte.
void MoveBytesBackward(void *DestinationLast, const void *SourceLast, UINTN Count);
void StoreQwordsZero(void *Destination, UINTN Count);
void StoreBytesZero(void *Destination, UINTN Count);
// Compares Count bytes; returns the index of the first difference, or Count.
UINTN CompareBytesUntilDifferent(const void *First, const void *Second, UINTN Count);

CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf = 0);
UINT64 ReadMsr(UINT32 Index);
void WriteMsr(UINT32 Index, UINT64 Value);

UINT64 ReadFlags();
void DisableInterrupts();
void EnableInterrupts();

void StoreIdtRegister(IdtRecord *Idtr);       // SIDT
void LoadIdtRegister(const IdtRecord *Idtr);  // LIDT
void StoreGdtRegister(GdtRecord *Gdtr);       // SGDT
void LoadGdtRegister(const GdtRecord *Gdtr);  // LGDT

UINT32 MmioRead32(UINTN Address);
void MmioWrite32(UINTN Address, UINT32 Value);

// One turn of a wait loop on memory that only a debugger changes (PAUSE). The simulated
// machine uses it to end or release DeadLoop.
void SpinWait(volatile UINT64 *Watched);

// Processor-mode operations of the S3 resume: segment registers, CR3 and the two ways of
// handing the processor to another agent on a new stack (Arch/X64/ProcessorModes.cpp,
// Host/Machine/SimProcessorModes.cpp).
//
// The host build really switches stacks: SwitchStackJump and EnablePaging64Jump load the
// new stack pointer and call the entry point in the UEFI calling convention, exactly as the
// images do, so an entry point (a stub standing in for the SMM resume routine, the boot
// script executor or the operating system) sees the same argument registers and the same
// stack pointer. Host/Machine/SimModes.h describes how such a stub ends the scenario.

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
void EnablePaging64Jump(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                        UINT64 NewStack);
