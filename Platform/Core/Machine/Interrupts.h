// Interrupt descriptor tables of the core, the exception report, and the watchdog that
// tells a module stopped in a loop (a failed check ends in DeadLoop) from one still working.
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

// Masks the legacy interrupt controllers and the local APIC's LINT pins, enables the local
// APIC with the spurious vector, so that only the watchdog can interrupt.
void InterruptsInitialize();

// What the watchdog decided when it fired: the module sits in a loop at Rip.
struct StopReport {
  UINT64 Rip;
  UINT64 Rsp;
};
using StopHandler = void (*)(const StopReport &Report);
// Arms the local APIC timer; when it fires and the processor keeps coming back to the same
// few bytes of code, OnStop runs (it ends the scenario). Interrupts are enabled.
void ArmStopWatchdog(UINT32 Milliseconds, StopHandler OnStop);

// Before an operating system runs: interrupts off, the watchdog's timer stopped and masked,
// and the local APIC's LINT pins back in virtual wire mode (LINT0 ExtINT, LINT1 NMI), as the
// operating system expects to find them (Intel MP table format, version 1.4, section 3.6.2.2).
void InterruptsHandOver();

}  // namespace keru::platform
