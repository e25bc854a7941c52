// 32-bit memory-mapped register access.
#include <Keru/Processor.h>
#include <Library/DebugLib.h>
#include <Library/MappedIoLib.h>

UINT32 MappedRead32(UINTN Address) {
  // A register access must not straddle two dwords.
  ASSERT_AT_LINE(215, (Address & 3) == 0);
  return MmioRead32(Address);
}

UINT32 MappedWrite32(UINTN Address, UINT32 Value) {
  ASSERT_AT_LINE(247, (Address & 3) == 0);
  MmioWrite32(Address, Value);
  return Value;
}
