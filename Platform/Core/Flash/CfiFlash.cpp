// The CFI flash driver (CfiFlash.h): single-byte commands on a one byte wide device.
#include "Flash/CfiFlash.h"

namespace keru::platform {
namespace {

constexpr UINT8 kReadArray = 0xFF;
constexpr UINT8 kReadStatus = 0x70;
constexpr UINT8 kClearStatus = 0x50;
constexpr UINT8 kProgram = 0x40;
constexpr UINT8 kBlockErase = 0x20;
constexpr UINT8 kEraseConfirm = 0xD0;
constexpr UINT8 kQuery = 0x98;
// Query table offsets (CFI, JEDEC JESD68): "QRY", device size as 2^n, the first erase block
// region (block count - 1, then block size / 256, both 16-bit little-endian).
constexpr UINT64 kQueryString = 0x10;
constexpr UINT64 kQuerySize = 0x27;
constexpr UINT64 kQueryFirstRegion = 0x2D;
// The emulator finishes each command at once; real parts take microseconds to a second.
// The bound only keeps a device that never becomes ready from hanging the caller.
constexpr UINT32 kReadyPolls = 10000000;

volatile UINT8 *At(const CfiFlash &Flash, UINT64 Offset) {
  return (volatile UINT8 *)(Flash.Base + Offset);
}

bool InRange(const CfiFlash &Flash, UINT64 Offset, UINT64 Length) {
  return Offset <= Flash.Size && Length <= Flash.Size - Offset;
}

// Waits for the ready bit and returns the status register; the device then goes back to
// read-array mode, with its error bits cleared for the next command.
UINT8 FinishCommand(CfiFlash &Flash, UINT64 Offset) {
  volatile UINT8 *Cell = At(Flash, Offset);
  *Cell = kReadStatus;
  UINT8 Status = *Cell;
  for (UINT32 Poll = 0; (Status & kFlashStatusReady) == 0 && Poll < kReadyPolls; Poll++) {
    Status = *Cell;
  }
  if ((Status & kFlashStatusErrors) != 0) {
    *Cell = kClearStatus;
  }
  *Cell = kReadArray;
  Flash.LastStatus = Status;
  return Status;
}

bool Succeeded(UINT8 Status) {
  return (Status & kFlashStatusReady) != 0 && (Status & kFlashStatusErrors) == 0;
}

}  // namespace

bool CfiFlashRead(void *Context, UINT64 Offset, void *Buffer, UINT64 Length) {
  const CfiFlash &Flash = *(const CfiFlash *)Context;
  if (Buffer == nullptr || !InRange(Flash, Offset, Length)) {
    return false;
  }
  auto *Bytes = (UINT8 *)Buffer;
  for (UINT64 Index = 0; Index < Length; Index++) {
    Bytes[Index] = *At(Flash, Offset + Index);
  }
  return true;
}

bool CfiFlashProgram(void *Context, UINT64 Offset, const void *Data, UINT64 Length) {
  CfiFlash &Flash = *(CfiFlash *)Context;
  if (Data == nullptr || !InRange(Flash, Offset, Length)) {
    return false;
  }
  const auto *Bytes = (const UINT8 *)Data;
  for (UINT64 Index = 0; Index < Length; Index++) {
    volatile UINT8 *Cell = At(Flash, Offset + Index);
    const UINT8 Old = *Cell;
    // Flash only clears bits: program what the device can make of the request, and let the
    // read-back tell a request that needed an erase.
    const UINT8 Byte = Old & Bytes[Index];
    if (Byte != Old) {
      *Cell = kProgram;
      *Cell = Byte;
      Flash.Programs++;
      if (!Succeeded(FinishCommand(Flash, Offset + Index))) {
        return false;
      }
    }
    if (*Cell != Bytes[Index]) {
      return false;
    }
  }
  return true;
}

bool CfiFlashErase(void *Context, UINT64 Offset) {
  CfiFlash &Flash = *(CfiFlash *)Context;
  if (!InRange(Flash, Offset, 1) || Offset == Flash.Size) {
    return false;
  }
  const UINT64 Block = Offset - Offset % Flash.BlockSize;
  volatile UINT8 *Cell = At(Flash, Block);
  *Cell = kBlockErase;
  *Cell = kEraseConfirm;
  Flash.Erases++;
  if (!Succeeded(FinishCommand(Flash, Block))) {
    return false;
  }
  for (UINT64 Index = 0; Index < Flash.BlockSize; Index++) {
    if (*At(Flash, Block + Index) != 0xFF) {
      return false;
    }
  }
  return true;
}

bool CfiFlashQuery(const CfiFlash &Flash, CfiGeometry *Geometry) {
  volatile UINT8 *Base = At(Flash, 0);
  Base[0] = kQuery;
  auto Byte = [Base](UINT64 Offset) { return (UINT32)Base[Offset]; };
  const bool Answered = Byte(kQueryString) == 'Q' && Byte(kQueryString + 1) == 'R' &&
                        Byte(kQueryString + 2) == 'Y' && Byte(kQuerySize) < 40;
  if (Answered) {
    Geometry->Size = 1ull << Byte(kQuerySize);
    Geometry->Blocks = (Byte(kQueryFirstRegion) | Byte(kQueryFirstRegion + 1) << 8) + 1;
    Geometry->BlockSize = (Byte(kQueryFirstRegion + 2) | Byte(kQueryFirstRegion + 3) << 8) * 256;
  }
  Base[0] = kReadArray;
  return Answered;
}

}  // namespace keru::platform
