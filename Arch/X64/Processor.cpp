// The processor interface on real x86-64 hardware: one wrapper per instruction.
#include <Keru/Processor.h>

// The "Nd" constraint lets a constant port from 0 to 255 be encoded in the instruction; other
// ports go through DX. Volatile keeps the read even when its result is unused, since reading a
// device port can have side effects.
UINT8 PortRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 PortRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 PortRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void PortWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

void PortWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

void PortWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

// INS advances RDI and counts RCX down, so both are read-write operands. Count is in elements of
// the port width, and zero transfers nothing.
void PortReadRepeat8(UINT16 Port, UINT8 *Buffer, UINTN Count) {
  __asm__ __volatile__("cld; rep insb" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

void PortReadRepeat16(UINT16 Port, UINT16 *Buffer, UINTN Count) {
  __asm__ __volatile__("cld; rep insw" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

void PortReadRepeat32(UINT16 Port, UINT32 *Buffer, UINTN Count) {
  __asm__ __volatile__("cld; rep insl" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

// The "memory" clobber makes earlier stores to Buffer reach memory before OUTS reads them.
void PortWriteRepeat8(UINT16 Port, const UINT8 *Buffer, UINTN Count) {
  __asm__ __volatile__("cld; rep outsb" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

void PortWriteRepeat16(UINT16 Port, const UINT16 *Buffer, UINTN Count) {
  __asm__ __volatile__("cld; rep outsw" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

void PortWriteRepeat32(UINT16 Port, const UINT32 *Buffer, UINTN Count) {
  __asm__ __volatile__("cld; rep outsl" : "+S"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

// Count is in qwords, so 3 copies 24 bytes. The copy ascends: with Destination above Source inside
// the range, it would overwrite source data before reading it.
void MoveQwordsForward(void *Destination, const void *Source, UINTN Count) {
  __asm__ __volatile__("cld; rep movsq"
                       : "+D"(Destination), "+S"(Source), "+c"(Count)
                       :
                       : "memory");
}

void MoveBytesForward(void *Destination, const void *Source, UINTN Count) {
  __asm__ __volatile__("cld; rep movsb"
                       : "+D"(Destination), "+S"(Source), "+c"(Count)
                       :
                       : "memory");
}

// Both pointers name the last byte, not one past it: moving 10 bytes from P to P+2 takes P+11, P+9
// and 10. The closing CLD is required because compiled code expects the direction flag to be
// clear.
void MoveBytesBackward(void *DestinationLast, const void *SourceLast, UINTN Count) {
  __asm__ __volatile__("std; rep movsb; cld"
                       : "+D"(DestinationLast), "+S"(SourceLast), "+c"(Count)
                       :
                       : "memory");
}

void StoreQwordsZero(void *Destination, UINTN Count) {
  __asm__ __volatile__("cld; rep stosq" : "+D"(Destination), "+c"(Count) : "a"(0ULL) : "memory");
}

void StoreBytesZero(void *Destination, UINTN Count) {
  __asm__ __volatile__("cld; rep stosb" : "+D"(Destination), "+c"(Count) : "a"(0) : "memory");
}

// Returns the index of the first differing byte, or Count when the ranges match.
UINTN CompareBytesUntilDifferent(const void *First, const void *Second, UINTN Count) {
  // With a zero count REPE CMPSB compares nothing and leaves ZF as it was, so SETE would report a
  // stale flag.
  if (Count == 0) {
    return 0;
  }
  UINTN Remaining = Count;
  // REPE CMPSB stops one past the first difference with ZF clear.
  UINT8 Equal;
  // SETE sits in the same statement because the compiler may change the flags between two
  // statements.
  __asm__ __volatile__("cld; repe cmpsb; sete %3"
                       : "+S"(First), "+D"(Second), "+c"(Remaining), "=qm"(Equal)
                       :
                       : "memory", "cc");
  // With Count 8 and a difference at index 2, three compares leave Remaining at 5, and 8 - 5 - 1 =
  // 2. Remaining alone can't decide: it is also 0 when only the last byte differs.
  return Equal ? Count : Count - Remaining - 1;
}

CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf) {
  CpuidResult Result;
  __asm__ __volatile__("cpuid"
                       : "=a"(Result.Eax), "=b"(Result.Ebx), "=c"(Result.Ecx), "=d"(Result.Edx)
                       : "a"(Leaf), "c"(SubLeaf));
  return Result;
}

UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // High is widened first, because shifting a 32-bit value by 32 is undefined.
  return ((UINT64)High << 32) | Low;
}

// WRMSR, LIDT and LGDT change machine state that memory accesses depend on (an x2APIC
// command, the tables the registers point at): the "memory" clobber keeps the compiler from
// moving loads and stores across them.
void WriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32))
                       : "memory");
}

// Bit 9 of the result is the interrupt flag, which DisableInterrupts clears and EnableInterrupts
// sets.
UINT64 ReadFlags() {
  UINT64 Flags;
  __asm__ __volatile__("pushfq; popq %0" : "=r"(Flags));
  return Flags;
}

void DisableInterrupts() {
  __asm__ __volatile__("cli" : : : "memory");
}

// Sets the flag unconditionally; it doesn't restore an earlier state.
void EnableInterrupts() {
  __asm__ __volatile__("sti" : : : "memory");
}

void StoreIdtRegister(IdtRecord *Idtr) {
  __asm__ __volatile__("sidt %0" : "=m"(*Idtr));
}

void LoadIdtRegister(const IdtRecord *Idtr) {
  __asm__ __volatile__("lidt %0" : : "m"(*Idtr) : "memory");
}

void StoreGdtRegister(GdtRecord *Gdtr) {
  __asm__ __volatile__("sgdt %0" : "=m"(*Gdtr));
}

// LGDT leaves the segment registers with their cached descriptors until selectors are loaded
// again, as ReloadDataSelectors does for the data segments.
void LoadGdtRegister(const GdtRecord *Gdtr) {
  __asm__ __volatile__("lgdt %0" : : "m"(*Gdtr) : "memory");
}

UINT32 MmioRead32(UINTN Address) {
  return *(volatile UINT32 *)Address;
}

void MmioWrite32(UINTN Address, UINT32 Value) {
  *(volatile UINT32 *)Address = Value;
}

// The pointer is ignored. The "memory" clobber makes a polling loop reload what it watches.
void SpinWait(volatile UINT64 *) {
  __asm__ __volatile__("pause" : : : "memory");
}
