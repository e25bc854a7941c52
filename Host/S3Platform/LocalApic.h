// The local APIC of the bootstrap processor: xAPIC registers at a chosen base (ID, ICR low
// with its delivery-status bit, ICR high) and the x2APIC MSRs, with CPUID and IA32_APIC_BASE
// set up to match. In xAPIC mode an ICR low write starts a delivery that stays pending for
// PendingReads reads of ICR low; every sent IPI is recorded.
#pragma once

#include <Host/Machine/SimMachine.h>

#include <vector>

namespace s3 {

struct SentIpi {
  UINT32 IcrLow;
  UINT32 IcrHigh;
};

class LocalApic {
 public:
  // xAPIC at Base (IA32_APIC_BASE with EN and BSP), processor family Family, APIC ID ApicId
  // in the ID register and in CPUID leaf 1 EBX bits 24-31.
  void InstallXapic(sim::Machine &Machine, UINT64 Base = 0xFEE00000, UINT32 ApicId = 0,
                    UINT32 Family = 6);
  // x2APIC: IA32_APIC_BASE with EXTD, EN and BSP, MSR 0x802 = ApicId.
  void InstallX2apic(sim::Machine &Machine, UINT32 ApicId);

  UINT64 Base = 0;
  UINT32 IdRegister = 0;
  UINT32 IcrLow = 0;
  UINT32 IcrHigh = 0;
  UINT32 PendingReads = 2;
  std::vector<SentIpi> Sent;
  UINTN IcrLowReads = 0;

 private:
  UINT32 Pending = 0;
};

LocalApic &TheLocalApic();

}  // namespace s3
