// The body of the core's DSDT (the AML after the table header), for either machine.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

// Writes the AML into Buffer; returns its size, or 0 when Capacity is too small.
UINTN BuildDsdtBody(bool Q35, UINT8 *Buffer, UINTN Capacity);

}  // namespace keru::platform
