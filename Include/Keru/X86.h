// Facts about the x86-64 processor that portable code relies on: register images, MSR
// numbers and bit positions. No instructions here; those live behind Keru/Processor.h.
#pragma once

#include <Uefi/BaseTypes.h>

// Descriptor-table register image as SIDT/SGDT store it in 64-bit mode (Intel SDM Vol. 3A,
// 3.5.1 and 6.10): 16-bit limit, then the 64-bit linear base, packed.
#pragma pack(push, 1)
struct IdtRecord {
  UINT16 Limit;
  UINT64 Base;
};
#pragma pack(pop)
static_assert(sizeof(IdtRecord) == 10);
static_assert(__builtin_offsetof(IdtRecord, Limit) == 0);
static_assert(__builtin_offsetof(IdtRecord, Base) == 2);

using GdtRecord = IdtRecord;

struct CpuidResult {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};

// RFLAGS.IF (bit 9): maskable interrupts enabled.
inline constexpr UINT64 kRflagsInterruptEnable = 1ULL << 9;

// CPUID leaf 1, ECX bit 31: set by hypervisors for their guests.
inline constexpr UINT32 kCpuidVersionInfo = 0x1;
inline constexpr UINT32 kCpuidHypervisorPresent = 1U << 31;
// Highest extended leaf in EAX.
inline constexpr UINT32 kCpuidExtendedMax = 0x80000000;
// AMD memory encryption capabilities (AMD APM Vol. 3, E.4.17): EAX bit 1 = SEV supported.
inline constexpr UINT32 kCpuidMemoryEncryption = 0x8000001F;
inline constexpr UINT32 kCpuidSevSupported = 1U << 1;

// AMD SEV_STATUS MSR: bit 0 SEV active, bit 1 SEV-ES active.
inline constexpr UINT32 kMsrSevStatus = 0xC0010131;
