// Instructions executed inside the images, counted by single-stepping: the trap flag is set
// around the measured call, and every debug trap whose return address lies in one of the
// measured ranges counts the instruction about to run there. The core's own code and the
// agents it plays run under the same flag but lie outside the ranges; SMM entry clears the
// flag and RSM restores it, so SMM code is never stepped. A REP-prefixed string instruction
// traps once per iteration with the same return address and counts once.
#pragma once

#include "Images/Images.h"
#include "Machine/Machine.h"

namespace keru::platform {

inline constexpr UINTN kMaxCountedImages = 2;

// Starts counting the instructions run inside the images Ids (Count of them); the trap
// flag is set when this returns.
void StartCounting(const ImageId *Ids, UINTN Count);
// Clears the trap flag and returns the instructions counted since StartCounting.
UINT64 StopCounting();
// The debug trap of a counted run: true when it was one (and is handled).
bool CountingTrap(const InterruptFrame &Frame);
// The line that the bench reads from the serial log: "COUNT NAME INSTRUCTIONS".
void ReportCount(const char *Name, UINT64 Instructions);

}  // namespace keru::platform
