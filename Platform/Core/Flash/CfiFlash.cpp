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

volatile UINT8 *CellAt(const CfiFlash &Flash, UINT64 Offset) {
  return (volatile UINT8 *)(Flash.Base + Offset);
}

bool InRange(const CfiFlash &Flash, UINT64 Offset, UINT64 Length) {
  return Offset <= Flash.Size && Length <= Flash.Size - Offset;
}

// Polls the status register until the device is ready; the device stays in status mode.
UINT8 WaitReady(const CfiFlash &Flash, UINT64 Offset) {
  volatile UINT8 *Cell = CellAt(Flash, Offset);
  *Cell = kReadStatus;
  UINT8 Status = *Cell;
  for (UINT32 Poll = 0; (Status & kFlashStatusReady) == 0 && Poll < kReadyPolls; Poll++) {
    Status = *Cell;
  }
  return Status;
}

// Ends a command sequence with Status (as WaitReady gave it): the error bits cleared for the
// next command, the device back in read-array mode. Returns Status.
UINT8 FinishCommand(CfiFlash &Flash, UINT64 Offset, UINT8 Status) {
  volatile UINT8 *Cell = CellAt(Flash, Offset);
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
    Bytes[Index] = *CellAt(Flash, Offset + Index);
  }
  return true;
}

bool CfiFlashProgram(void *Context, UINT64 Offset, const void *Data, UINT64 Length) {
  CfiFlash &Flash = *(CfiFlash *)Context;
  if (Data == nullptr || !InRange(Flash, Offset, Length)) {
    return false;
  }
  const auto *Bytes = (const UINT8 *)Data;
  // A run of bytes at a time: their old values read in read-array mode, the programs issued
  // back to back (the device takes a program command in status mode), then read-array mode
  // again for the read-back. Each change of mode costs the emulator a remap of the device,
  // so this is far quicker there than a return to read-array after every byte.
  UINT8 Old[256];
  for (UINT64 Done = 0; Done < Length; Done += sizeof(Old)) {
    const UINT64 Run = Length - Done < sizeof(Old) ? Length - Done : sizeof(Old);
    const UINT64 At = Offset + Done;
    for (UINT64 Index = 0; Index < Run; Index++) {
      Old[Index] = *CellAt(Flash, At + Index);
    }
    bool Issued = false;
    UINT8 Status = kFlashStatusReady;
    for (UINT64 Index = 0; Index < Run && Succeeded(Status); Index++) {
      // Flash only clears bits: program what the device can make of the request, and let
      // the read-back tell a request that needed an erase.
      const UINT8 Byte = Old[Index] & Bytes[Done + Index];
      if (Byte != Old[Index]) {
        volatile UINT8 *Cell = CellAt(Flash, At + Index);
        *Cell = kProgram;
        *Cell = Byte;
        Flash.Programs++;
        Issued = true;
        Status = WaitReady(Flash, At + Index);
      }
    }
    if (Issued && !Succeeded(FinishCommand(Flash, At, Status))) {
      return false;
    }
    for (UINT64 Index = 0; Index < Run; Index++) {
      if (*CellAt(Flash, At + Index) != Bytes[Done + Index]) {
        return false;
      }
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
  volatile UINT8 *Cell = CellAt(Flash, Block);
  *Cell = kBlockErase;
  *Cell = kEraseConfirm;
  Flash.Erases++;
  if (!Succeeded(FinishCommand(Flash, Block, WaitReady(Flash, Block)))) {
    return false;
  }
  for (UINT64 Index = 0; Index < Flash.BlockSize; Index++) {
    if (*CellAt(Flash, Block + Index) != 0xFF) {
      return false;
    }
  }
  return true;
}

bool CfiFlashQuery(const CfiFlash &Flash, CfiGeometry *Geometry) {
  volatile UINT8 *Base = CellAt(Flash, 0);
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
