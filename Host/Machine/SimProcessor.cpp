// The processor interface on the simulated machine.
#include <Keru/Processor.h>

#include "SimMachine.h"

using sim::Access;
using sim::TheMachine;

// The last argument of PortIn is the access width in bytes. It returns a UINT32, and the cast
// keeps only the bits that fit the instruction: a device that returns 0x1FF gives 0xFF here.
SIM_ANY_STACK UINT8 PortRead8(UINT16 Port) {
  return static_cast<UINT8>(TheMachine().PortIn(Port, 1));
}
SIM_ANY_STACK UINT16 PortRead16(UINT16 Port) {
  return static_cast<UINT16>(TheMachine().PortIn(Port, 2));
}
SIM_ANY_STACK UINT32 PortRead32(UINT16 Port) {
  return TheMachine().PortIn(Port, 4);
}
SIM_ANY_STACK void PortWrite8(UINT16 Port, UINT8 Value) {
  TheMachine().PortOut(Port, 1, Value);
}
SIM_ANY_STACK void PortWrite16(UINT16 Port, UINT16 Value) {
  TheMachine().PortOut(Port, 2, Value);
}
SIM_ANY_STACK void PortWrite32(UINT16 Port, UINT32 Value) {
  TheMachine().PortOut(Port, 4, Value);
}

// The whole buffer goes to the machine in one call, because one REP INS is one log record carrying
// Count. A loop over PortRead8 would log Count separate reads. Count is in elements, not bytes.
SIM_ANY_STACK void PortReadRepeat8(UINT16 Port, UINT8 *Buffer, UINTN Count) {
  TheMachine().PortInString(Port, 1, Buffer, Count);
}
SIM_ANY_STACK void PortReadRepeat16(UINT16 Port, UINT16 *Buffer, UINTN Count) {
  TheMachine().PortInString(Port, 2, Buffer, Count);
}
SIM_ANY_STACK void PortReadRepeat32(UINT16 Port, UINT32 *Buffer, UINTN Count) {
  TheMachine().PortInString(Port, 4, Buffer, Count);
}
SIM_ANY_STACK void PortWriteRepeat8(UINT16 Port, const UINT8 *Buffer, UINTN Count) {
  TheMachine().PortOutString(Port, 1, Buffer, Count);
}
SIM_ANY_STACK void PortWriteRepeat16(UINT16 Port, const UINT16 *Buffer, UINTN Count) {
  TheMachine().PortOutString(Port, 2, Buffer, Count);
}
SIM_ANY_STACK void PortWriteRepeat32(UINT16 Port, const UINT32 *Buffer, UINTN Count) {
  TheMachine().PortOutString(Port, 4, Buffer, Count);
}

// Memory string instructions: byte-exact models of REP MOVS/STOS/CMPS.
SIM_ANY_STACK void MoveQwordsForward(void *Destination, const void *Source, UINTN Count) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  const auto *From = static_cast<const volatile UINT8 *>(Source);
  // Count is in quadwords, so a Count of 3 moves 24 bytes.
  for (UINTN Index = 0; Index < Count * 8; ++Index) {
    To[Index] = From[Index];
  }
}
// Bytes go in ascending order, and volatile keeps the compiler from changing that order, which
// decides the result when the ranges overlap. Copying 3 bytes of "abcd" one place up gives "aaaa",
// since each step reads the byte just written.
SIM_ANY_STACK void MoveBytesForward(void *Destination, const void *Source, UINTN Count) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  const auto *From = static_cast<const volatile UINT8 *>(Source);
  for (UINTN Index = 0; Index < Count; ++Index) {
    To[Index] = From[Index];
  }
}
// Both pointers name the last byte of their range, not the first. Descending order lets data move
// up over itself: "abcd" with 3 bytes moved one place up becomes "aabc".
SIM_ANY_STACK void MoveBytesBackward(void *DestinationLast, const void *SourceLast, UINTN Count) {
  auto *To = static_cast<volatile UINT8 *>(DestinationLast);
  const auto *From = static_cast<const volatile UINT8 *>(SourceLast);
  for (UINTN Index = 0; Index < Count; ++Index) {
    *(To - Index) = *(From - Index);
  }
}
SIM_ANY_STACK void StoreQwordsZero(void *Destination, UINTN Count) {
  StoreBytesZero(Destination, Count * 8);
}
SIM_ANY_STACK void StoreBytesZero(void *Destination, UINTN Count) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  for (UINTN Index = 0; Index < Count; ++Index) {
    To[Index] = 0;
  }
}
// The result is the index of the first difference, or Count when there is none: 1 2 3 against 1 9
// 3 gives 1. A Count of 0 returns 0 without reading memory.
SIM_ANY_STACK UINTN CompareBytesUntilDifferent(const void *First, const void *Second, UINTN Count) {
  const auto *A = static_cast<const volatile UINT8 *>(First);
  const auto *B = static_cast<const volatile UINT8 *>(Second);
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (A[Index] != B[Index]) {
      return Index;
    }
  }
  return Count;
}

SIM_ANY_STACK CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf) {
  return TheMachine().CpuidQuery(Leaf, SubLeaf);
}
SIM_ANY_STACK UINT64 ReadMsr(UINT32 Index) {
  return TheMachine().MsrRead(Index);
}
SIM_ANY_STACK void WriteMsr(UINT32 Index, UINT64 Value) {
  TheMachine().MsrWrite(Index, Value);
}

SIM_ANY_STACK UINT64 ReadFlags() {
  return TheMachine().ReadFlags();
}
// The record is made even when interrupts are already off, so the log shows the instructions run
// and not just changes of the flag.
SIM_ANY_STACK void DisableInterrupts() {
  TheMachine().Record(Access::InterruptsDisabled, 0, 0, 0);
  TheMachine().SetInterruptsEnabled(false);
}
SIM_ANY_STACK void EnableInterrupts() {
  TheMachine().Record(Access::InterruptsEnabled, 0, 0, 0);
  TheMachine().SetInterruptsEnabled(true);
}

SIM_ANY_STACK void StoreIdtRegister(IdtRecord *Idtr) {
  // The width of 10 is the descriptor-table operand in 64-bit mode, a 2-byte limit and an 8-byte
  // base. The base is logged as the address and the limit as the value.
  TheMachine().Record(Access::IdtStore, TheMachine().Idtr.Base, 10, TheMachine().Idtr.Limit);
  *Idtr = TheMachine().Idtr;
}
SIM_ANY_STACK void LoadIdtRegister(const IdtRecord *Idtr) {
  // The machine keeps its own copy, so the caller's record may go away after the load.
  TheMachine().Idtr = *Idtr;
  TheMachine().Record(Access::IdtLoad, Idtr->Base, 10, Idtr->Limit);
}
SIM_ANY_STACK void StoreGdtRegister(GdtRecord *Gdtr) {
  TheMachine().Record(Access::GdtStore, TheMachine().Gdtr.Base, 10, TheMachine().Gdtr.Limit);
  *Gdtr = TheMachine().Gdtr;
}
SIM_ANY_STACK void LoadGdtRegister(const GdtRecord *Gdtr) {
  TheMachine().Gdtr = *Gdtr;
  TheMachine().Record(Access::GdtLoad, Gdtr->Base, 10, Gdtr->Limit);
}

// The address is passed on as a plain number and is not dereferenced here.
SIM_ANY_STACK UINT32 MmioRead32(UINTN Address) {
  return TheMachine().MmioRead(Address);
}
SIM_ANY_STACK void MmioWrite32(UINTN Address, UINT32 Value) {
  TheMachine().MmioWrite(Address, Value);
}

SIM_ANY_STACK void SpinWait(volatile UINT64 *Watched) {
  TheMachine().SpinWait(Watched);
}
