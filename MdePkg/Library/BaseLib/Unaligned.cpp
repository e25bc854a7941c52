// Reads and writes of 16-, 32- and 64-bit values at any address. The fixed-size builtin
// copies compile to single moves; x86-64 allows unaligned accesses.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT16 LoadUnaligned16(const void *Buffer) {
  UINT16 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT32 LoadUnaligned32(const void *Buffer) {
  ASSERT (Buffer != ((void *) 0));
  UINT32 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT64 LoadUnaligned64(const void *Buffer) {
  ASSERT (Buffer != ((void *) 0));
  UINT64 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT64 StoreUnaligned64(void *Buffer, UINT64 Value) {
  ASSERT (Buffer != ((void *) 0));
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return Value;
}
