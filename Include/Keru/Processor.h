// The processor interface: every privileged or processor-level operation of the system,
// each wrapped exactly once. Two implementations exist behind these declarations:
//   Arch/X64          the real instructions, linked into the firmware images;
//   Host/Machine      a simulated machine, linked into the host build and its tests.
// Nothing else in the tree contains inline assembly or touches hardware directly.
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

void StoreIdtRegister(IdtRecord *Idtr);        // SIDT
void LoadIdtRegister(const IdtRecord *Idtr);   // LIDT
void StoreGdtRegister(GdtRecord *Gdtr);        // SGDT
void LoadGdtRegister(const GdtRecord *Gdtr);   // LGDT

UINT32 MmioRead32(UINTN Address);
void MmioWrite32(UINTN Address, UINT32 Value);

// One turn of a wait loop on memory that only a debugger changes (PAUSE). The simulated
// machine uses it to end or release DeadLoop.
void SpinWait(volatile UINT64 *Watched);
