// A flash device as the variable store sees it: reads, programs that only clear bits, and
// erases of whole blocks. The test platform's CFI flash driver, the host double's RAM flash,
// the host tests' simulated flash and the store tool's file all provide one.
//
// The record holds no state of its own: Context is the driver's, and the three functions are
// the only calls the store makes through a pointer, so that the store keeps working after
// ExitBootServices wherever the caller has placed the record and the driver.
#pragma once

#include <Uefi/BaseTypes.h>

struct FlashDevice {
  void *Context;
  UINT64 Size;       // bytes, a multiple of BlockSize
  UINT32 BlockSize;  // erase block, 4096 on the test platform
  // Reads Length bytes at Offset. false when the device cannot be read.
  bool (*Read)(void *Context, UINT64 Offset, void *Buffer, UINT64 Length);
  // Programs Length bytes at Offset; flash only clears bits (new = old AND data). false on a
  // status error bit or when the read-back differs from what was asked.
  bool (*Program)(void *Context, UINT64 Offset, const void *Data, UINT64 Length);
  // Erases the block that holds Offset to all 0xFF. false on a status error.
  bool (*Erase)(void *Context, UINT64 Offset);
};
