// The machine's two CFI flash devices (the emulator's -drive if=pflash) and the driver of
// their command interface, the Intel/Sharp command set: read array 0xFF, read status 0x70,
// clear status 0x50, byte program 0x40 (or 0x10), block erase 0x20 confirmed by 0xD0.
//
// The driver keeps everything it needs in the CfiFlash record it is handed: no globals, no
// call into the rest of the core, and every access through Base. So the same code runs after
// ExitBootServices from runtime memory, once Base holds the address the operating system
// mapped the device at.
#pragma once

#include <Host/VariableStore/FlashDevice.h>
#include <Uefi/BaseTypes.h>

namespace keru::platform {

// Where pc and q35 map the devices, measured with QEMU 7.2: unit 0 (the code, read-only,
// holding the reset stub) ends at 4 GiB, unit 1 (the variable store) lies right below it.
inline constexpr UINT64 kCodeFlashBase = 0xFFFF0000;
inline constexpr UINT64 kCodeFlashSize = 0x10000;
inline constexpr UINT64 kVariableFlashBase = 0xFFFD0000;
inline constexpr UINT64 kVariableFlashSize = 0x20000;
// The emulator's pflash on pc and q35: one byte wide, 4 KiB erase blocks.
inline constexpr UINT32 kFlashBlockSize = 4096;

// Status register bits (Intel command set): ready, erase error, program error, program
// voltage error, block locked.
inline constexpr UINT8 kFlashStatusReady = 0x80;
inline constexpr UINT8 kFlashStatusEraseError = 0x20;
inline constexpr UINT8 kFlashStatusProgramError = 0x10;
inline constexpr UINT8 kFlashStatusVoltageError = 0x08;
inline constexpr UINT8 kFlashStatusLocked = 0x02;
inline constexpr UINT8 kFlashStatusErrors = kFlashStatusEraseError | kFlashStatusProgramError |
                                            kFlashStatusVoltageError | kFlashStatusLocked;

struct CfiFlash {
  UINT64 Base;       // where the device is mapped
  UINT64 Size;       // bytes, a multiple of BlockSize
  UINT32 BlockSize;  // erase block
  UINT8 LastStatus;  // the status register at the end of the last program or erase
  UINT8 Reserved[3];
  UINT64 Programs;  // bytes programmed and erases done since the record was made
  UINT64 Erases;
};

inline constexpr CfiFlash VariableFlash() {
  return CfiFlash{kVariableFlashBase, kVariableFlashSize, kFlashBlockSize, 0, {}, 0, 0};
}

// The three operations of a flash device (Context is the CfiFlash). Read copies from the
// array. Program clears bits only, as flash does: a byte is programmed to what the flash can
// make of it (the old byte AND the new one), so a request to set a cleared bit fails its
// read-back. Erase erases the block that holds Offset to 0xFF and checks that it reads so.
// Each returns false on a range outside the device, a status error bit, a device that never
// reports ready, or a read-back that differs; the device is in read-array mode afterwards.
bool CfiFlashRead(void *Context, UINT64 Offset, void *Buffer, UINT64 Length);
bool CfiFlashProgram(void *Context, UINT64 Offset, const void *Data, UINT64 Length);
bool CfiFlashErase(void *Context, UINT64 Offset);

// The driver as the variable store's flash device over Flash (which must outlive it).
inline FlashDevice CfiFlashDevice(CfiFlash *Flash) {
  return FlashDevice{Flash,        Flash->Size,     Flash->BlockSize,
                     CfiFlashRead, CfiFlashProgram, CfiFlashErase};
}

// What the device says of itself in its CFI query table (command 0x98): "QRY", the device
// size (2^n bytes) and its first erase block region. False when no table answers.
struct CfiGeometry {
  UINT64 Size;
  UINT32 BlockSize;
  UINT32 Blocks;
};
bool CfiFlashQuery(const CfiFlash &Flash, CfiGeometry *Geometry);

}  // namespace keru::platform
