// The hang detector: while the images run, it tells a processor that keeps running one loop
// inside an image (a failed check ends in DeadLoop, a patched or broken module in a jump to
// itself) from one that is still working, and ends the scenario with where it loops.
//
// Its tick is the legacy timer (the 8254's channel 0 through the 8259's IRQ 0) delivered on
// the local APIC's LINT0 as an NMI, so it samples the processor whether or not interrupts are
// enabled: the images run with interrupts off, as they do on a real platform, and a loop with
// interrupts off is found as well. At each tick it notes where the processor was and its
// registers. A loop is a run of ticks that all land inside one image and keep finding the
// processor in a few states seen before; a processor that is working (counting, copying,
// waiting for the timer) is in a new state at every tick and never looks like one, however
// slowly the host lets it run. The core's own code (the setup form waiting for a person, the
// wait for the sleep, every service an image calls) is never inside an image.
#pragma once

#include "Machine/Machine.h"

namespace keru::platform {

// Where the detector found the processor looping.
struct StopReport {
  UINT64 Rip;
  UINT64 Rsp;
};
using StopHandler = void (*)(const StopReport &Report);

// Starts the ticks for the rest of the scenario; OnHang runs when a loop is found and ends
// the scenario (the detector prints the "watchdog:" line with the address first). Without
// OnHang (a debugger holds the machine) the loop is reported once and goes on.
void WatchForHangs(StopHandler OnHang);

// A scenario in which a module must stop: the next loop found inside an image goes to OnStop
// instead, found after a shorter run of ticks, and a module still running after a few seconds
// ends the scenario as a failure.
void ExpectStop(StopHandler OnStop);

// Off while instructions are counted (the ticks would interrupt the measured code) and on
// again afterwards.
void PauseHangDetector();
void ResumeHangDetector();

// Off for good before an operating system gets the machine: the timer, the 8259's IRQ 0 and
// LINT0 as they were at the reset (the caller sets LINT0 for the operating system).
void StopHangDetector();

// The NMI handler's part: true when the NMI was the detector's tick (and is handled).
bool HangDetectorTick(const InterruptFrame &Frame);

}  // namespace keru::platform
