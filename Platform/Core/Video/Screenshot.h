// Pictures of the screen, taken by the harness through the emulator's monitor.
//
// When the boot manifest asks for screenshots, the core names each finished screen on the
// serial log as
//   SCREENSHOT <number> <name> <width>x<height>
// and waits until the harness has saved it: the harness then presses the key of the digit
// <number> on the emulated PS/2 keyboard, which the core reads from the 8042 controller
// (interrupts stay masked; the core polls). Without screenshots nothing waits.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

// Number: 1 to 9. Returns false when the harness did not answer within the time limit
// (the caller fails its check); true at once when no screenshots were asked for.
bool OfferScreenshot(UINT32 Number, const char *Name, UINT32 Width, UINT32 Height);

}  // namespace keru::platform
