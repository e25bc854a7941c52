// Local APIC registers (Intel SDM Vol. 3A, chapter 10): MSR numbers, memory-mapped offsets
// and the bits that the S3 resume uses.
#pragma once

#include <Uefi/BaseTypes.h>

// IA32_APIC_BASE: bit 8 BSP, bit 10 EXTD (x2APIC mode), bit 11 EN (APIC enabled), bits 12
// and up the base address of the xAPIC registers.
inline constexpr UINT32 MSR_IA32_APIC_BASE = 0x1B;
inline constexpr UINT32 MSR_IA32_X2APIC_APICID = 0x802;
// x2APIC ICR: bits 0-31 command, bits 32-63 destination.
inline constexpr UINT32 MSR_IA32_X2APIC_ICR = 0x830;

union MSR_IA32_APIC_BASE_REGISTER {
  struct {
    UINT32 Reserved1 : 8;
    UINT32 BSP : 1;
    UINT32 Reserved2 : 1;
    UINT32 EXTD : 1;
    UINT32 EN : 1;
    UINT32 ApicBase : 20;
    UINT32 ApicBaseHi : 32;
  } Bits;
  UINT64 Uint64;
};
static_assert(sizeof(MSR_IA32_APIC_BASE_REGISTER) == 8);

inline constexpr UINT64 kDefaultLocalApicBase = 0xFEE00000;
// xAPIC registers, offsets from the local APIC base.
inline constexpr UINT64 XAPIC_ID_OFFSET = 0x20;         // bits 24-31 APIC ID
inline constexpr UINT64 XAPIC_ICR_LOW_OFFSET = 0x300;   // command
inline constexpr UINT64 XAPIC_ICR_HIGH_OFFSET = 0x310;  // bits 24-31 destination
// xAPIC ICR low, delivery status bit 12: 1 while the IPI is being sent.
inline constexpr UINT32 XAPIC_ICR_DELIVERY_STATUS = 1U << 12;

// ICR low values: vector 0, delivery mode SMI (2), level assert, destination shorthand
// all-excluding-self (3) or none (0, destination in ICR high / the x2APIC ICR high half).
inline constexpr UINT32 kIpiSmiAllExcludingSelf = 0x000C4200;
inline constexpr UINT32 kIpiSmiToApicId = 0x00004200;

inline constexpr UINT32 kCpuidSignature = 0x0;  // EAX: highest standard leaf
inline constexpr UINT32 kCpuidExtendedTopology =
    0xB;  // EBX[15:0] processors at level, EDX x2APIC ID
