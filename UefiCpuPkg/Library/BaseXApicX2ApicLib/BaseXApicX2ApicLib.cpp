// Local APIC operations in xAPIC (memory-mapped registers) and x2APIC (MSRs) mode.
#include <Keru/Processor.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MappedIoLib.h>
#include <Library/X86ModesLib.h>
#include <Register/LocalApic.h>

// Out of line: the mode and base queries both start with it.
[[gnu::noinline]] BOOLEAN ApicBaseMsrSupported() {
  // Family in EAX bits 8-11; the Pentium generations (4, 5) predate IA32_APIC_BASE. The
  // leaves are read straight as register sets: no result pointers to pass and test.
  UINT32 Family = (Cpuid(kCpuidVersionInfo).Eax >> 8) & 0xF;
  return (Family == 4 || Family == 5) ? FALSE : TRUE;
}

UINTN QueryApicMode() {
  if (!ApicBaseMsrSupported()) {
    return ApicModeXapic;
  }
  MSR_IA32_APIC_BASE_REGISTER ApicBaseMsr;
  ApicBaseMsr.Uint64 = ReadMsr(MSR_IA32_APIC_BASE);
  ASSERT_AT_LINE(343, ApicBaseMsr.Bits.EN != 0);
  return ApicBaseMsr.Bits.EXTD != 0 ? ApicModeX2apic : ApicModeXapic;
}

UINT64 LocalApicBase() {
  if (!ApicBaseMsrSupported()) {
    return kDefaultLocalApicBase;
  }
  MSR_IA32_APIC_BASE_REGISTER ApicBaseMsr;
  ApicBaseMsr.Uint64 = ReadMsr(MSR_IA32_APIC_BASE);
  return ShiftLeft64(ApicBaseMsr.Bits.ApicBaseHi, 32) +
         (static_cast<UINT64>(ApicBaseMsr.Bits.ApicBase) << 12);
}

UINT32 InitialApicId() {
  if (QueryApicMode() != ApicModeXapic) {
    return ReadApicId();
  }
  if (Cpuid(kCpuidSignature).Eax >= kCpuidExtendedTopology) {
    const CpuidResult Topology = Cpuid(kCpuidExtendedTopology, 0);
    // A topology leaf that reports processors at level 0 carries the 32-bit x2APIC ID.
    if ((Topology.Ebx & 0xFFFF) != 0) {
      return Topology.Edx;
    }
  }
  return Cpuid(kCpuidVersionInfo).Ebx >> 24;
}

UINT32 ReadApicId() {
  if (QueryApicMode() == ApicModeX2apic) {
    return static_cast<UINT32>(ReadMsr(MSR_IA32_X2APIC_APICID));
  }
  UINT32 Register = MappedRead32(LocalApicBase() + XAPIC_ID_OFFSET);
  // The 8-bit xAPIC ID register cannot hold larger IDs; the topology leaf can.
  UINT32 ApicId = InitialApicId();
  if (ApicId >= 0x100) {
    return ApicId;
  }
  return Register >> 24;
}

void SendIpiCommand(UINT32 IcrLow, UINT32 ApicId) {
  if (QueryApicMode() != ApicModeXapic) {
    WriteMsr(MSR_IA32_X2APIC_ICR, (static_cast<UINT64>(ApicId) << 32) | IcrLow);
    return;
  }
  ASSERT_AT_LINE(260, ApicId <= 0xff);
  // An interrupt handler must not put its own ICR writes between ours.
  BOOLEAN InterruptState = SuspendInterrupts();
  UINT64 Base = LocalApicBase();
  UINT32 SavedIcrHigh = MappedRead32(Base + XAPIC_ICR_HIGH_OFFSET);
  while ((MappedRead32(Base + XAPIC_ICR_LOW_OFFSET) & XAPIC_ICR_DELIVERY_STATUS) != 0) {
  }
  MappedWrite32(Base + XAPIC_ICR_HIGH_OFFSET, ApicId << 24);
  MappedWrite32(Base + XAPIC_ICR_LOW_OFFSET, IcrLow);
  while ((MappedRead32(Base + XAPIC_ICR_LOW_OFFSET) & XAPIC_ICR_DELIVERY_STATUS) != 0) {
  }
  MappedWrite32(Base + XAPIC_ICR_HIGH_OFFSET, SavedIcrHigh);
  RestoreInterrupts(InterruptState);
}
