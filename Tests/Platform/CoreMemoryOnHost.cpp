// The test core's memory helpers (Machine/Memory.h) on the host, for core sources that the
// host build runs as they are (the ACPI tables).
#include "Machine/Memory.h"

#include <cstring>

namespace keru::platform {

void CopyBytes(void *Destination, const void *Source, UINTN Count) {
  std::memmove(Destination, Source, Count);
}

void SetBytes(void *Destination, UINT8 Value, UINTN Count) {
  std::memset(Destination, Value, Count);
}

bool SameBytes(const void *First, const void *Second, UINTN Count) {
  return std::memcmp(First, Second, Count) == 0;
}

}  // namespace keru::platform
