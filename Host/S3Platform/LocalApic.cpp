/*
 * Simulates the boot processor's local APIC in one of two modes. InstallXapic maps a register page
 * whose handlers work on this object; InstallX2apic only sets MSRs and CPUID. In xAPIC mode a
 * write of ICR low records the IPI, adds it to the shared event log and starts a countdown that
 * later reads of ICR low run down. Both installers reset the whole object first, so settings such
 * as PendingReads must be changed after them.
 */
#include "LocalApic.h"

#include "S3Platform.h"

#include <Register/LocalApic.h>

#include <cstdio>

namespace s3 {

namespace {

constexpr UINT64 kApicBaseBsp = 1ULL << 8;
constexpr UINT64 kApicBaseExtd = 1ULL << 10;
constexpr UINT64 kApicBaseEnable = 1ULL << 11;

}  // namespace

LocalApic &TheLocalApic() {
  static LocalApic Instance;
  return Instance;
}

void LocalApic::InstallXapic(sim::Machine &Machine, UINT64 ApicBase, UINT32 ApicId, UINT32 Family) {
  *this = LocalApic();
  Base = ApicBase;
  // The xAPIC ID sits in bits 24-31, so only the low 8 bits of ApicId survive: 3 becomes
  // 0x03000000.
  IdRegister = ApicId << 24;
  IcrHigh = 0x5A000000;  // a value left by earlier use, to show that it is restored
  // The flags share the MSR with the address, so ApicBase must be page aligned: 0xFEE00000 becomes
  // 0xFEE00900.
  Machine.SetMsr(MSR_IA32_APIC_BASE, ApicBase | kApicBaseEnable | kApicBaseBsp);
  Machine.SetCpuid(kCpuidVersionInfo, 0, {Family << 8, ApicId << 24, 0, 0});
  Machine.AddMmioDevice({ApicBase, 0x1000,
                         [this](UINT64 Offset) -> UINT32 {
                           switch (Offset) {
                             case XAPIC_ID_OFFSET:
                               return IdRegister;
                             case XAPIC_ICR_LOW_OFFSET: {
                               ++IcrLowReads;
                               // The status is taken before the count drops: with PendingReads at
                               // 2, two reads show the delivery as pending and the third shows it
                               // done.
                               UINT32 Status = Pending > 0 ? XAPIC_ICR_DELIVERY_STATUS : 0;
                               if (Pending > 0) {
                                 --Pending;
                               }
                               return IcrLow | Status;
                             }
                             case XAPIC_ICR_HIGH_OFFSET:
                               return IcrHigh;
                             default:
                               return 0;
                           }
                         },
                         [this](UINT64 Offset, UINT32 Value) {
                           if (Offset == XAPIC_ICR_HIGH_OFFSET) {
                             IcrHigh = Value;
                           } else if (Offset == XAPIC_ICR_LOW_OFFSET) {
                             // Delivery status is read-only, so it is not stored; reads add it
                             // from Pending. Sent keeps the raw value, paired with the ICR high of
                             // this moment, so the destination has to be written first.
                             IcrLow = Value & ~XAPIC_ICR_DELIVERY_STATUS;
                             Sent.push_back({Value, IcrHigh});
                             Pending = PendingReads;
                             char Line[64];
                             std::snprintf(Line, sizeof(Line), "IPI 0x%08X to 0x%08X", Value,
                                           IcrHigh);
                             Events().push_back(Line);
                           }
                         }});
}

void LocalApic::InstallX2apic(sim::Machine &Machine, UINT32 ApicId) {
  *this = LocalApic();
  Machine.SetMsr(MSR_IA32_APIC_BASE,
                 kDefaultLocalApicBase | kApicBaseExtd | kApicBaseEnable | kApicBaseBsp);
  Machine.SetMsr(MSR_IA32_X2APIC_APICID, ApicId);
  // CPUID has room for 8 bits of the ID, the MSR for all 32: 0x123 reads as 0x23 in EBX bits
  // 24-31.
  Machine.SetCpuid(kCpuidVersionInfo, 0, {6 << 8, (ApicId & 0xFF) << 24, 0, 0});
}

}  // namespace s3
