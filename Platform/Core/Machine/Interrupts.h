// Interrupt descriptor tables of the core and the exception report; the NMI goes to the hang
// detector (HangDetector.h) while it runs.
#pragma once

#include "Machine/Machine.h"

namespace keru::platform {

struct IdtGate {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Ist;
  UINT8 TypeAttributes;
  UINT16 OffsetMiddle;
  UINT32 OffsetHigh;
  UINT32 Reserved;
};
static_assert(sizeof(IdtGate) == 16);

// An IDT with the 8 bytes just below its base free for the PEI services pointer.
struct alignas(16) IdtArea {
  UINT64 Padding;
  UINT64 ServicesSlot;
  IdtGate Gates[256];
};
static_assert(__builtin_offsetof(IdtArea, Gates) == __builtin_offsetof(IdtArea, ServicesSlot) + 8);

void FillIdt(IdtArea &Area);
IdtRecord IdtRegisterFor(const IdtArea &Area);

// Masks the legacy interrupt controllers and the local APIC's LINT pins and timer, enables
// the local APIC with the spurious vector: nothing interrupts until the hang detector starts.
void InterruptsInitialize();

// Before an operating system runs: interrupts off, the hang detector stopped,
// and the local APIC's LINT pins back in virtual wire mode (LINT0 ExtINT, LINT1 NMI), as the
// operating system expects to find them (Intel MP table format, version 1.4, section 3.6.2.2).
void InterruptsHandOver();

}  // namespace keru::platform
