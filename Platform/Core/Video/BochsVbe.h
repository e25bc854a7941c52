// The emulator's standard VGA (PCI 1234:1111) through its Bochs VBE extension: the mode
// registers behind the index and data ports 0x1CE/0x1CF, the linear framebuffer behind BAR0.
// No firmware assigned the device its resources before the core runs, so the core does.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

inline constexpr UINT16 kBochsVendorId = 0x1234;
inline constexpr UINT16 kBochsDeviceId = 0x1111;

// Bochs VBE display interface: index/data ports, register indexes, identities, enable bits.
inline constexpr UINT16 VBE_DISPI_IOPORT_INDEX = 0x01CE;
inline constexpr UINT16 VBE_DISPI_IOPORT_DATA = 0x01CF;
inline constexpr UINT16 VBE_DISPI_INDEX_ID = 0x0;
inline constexpr UINT16 VBE_DISPI_INDEX_XRES = 0x1;
inline constexpr UINT16 VBE_DISPI_INDEX_YRES = 0x2;
inline constexpr UINT16 VBE_DISPI_INDEX_BPP = 0x3;
inline constexpr UINT16 VBE_DISPI_INDEX_ENABLE = 0x4;
inline constexpr UINT16 VBE_DISPI_INDEX_BANK = 0x5;
inline constexpr UINT16 VBE_DISPI_INDEX_VIRT_WIDTH = 0x6;
inline constexpr UINT16 VBE_DISPI_INDEX_VIRT_HEIGHT = 0x7;
inline constexpr UINT16 VBE_DISPI_INDEX_X_OFFSET = 0x8;
inline constexpr UINT16 VBE_DISPI_INDEX_Y_OFFSET = 0x9;
inline constexpr UINT16 VBE_DISPI_INDEX_VIDEO_MEMORY_64K = 0xA;
inline constexpr UINT16 VBE_DISPI_ID0 = 0xB0C0;
inline constexpr UINT16 VBE_DISPI_ID5 = 0xB0C5;
inline constexpr UINT16 VBE_DISPI_DISABLED = 0x00;
inline constexpr UINT16 VBE_DISPI_ENABLED = 0x01;
inline constexpr UINT16 VBE_DISPI_GETCAPS = 0x02;
inline constexpr UINT16 VBE_DISPI_LFB_ENABLED = 0x40;
inline constexpr UINT16 VBE_DISPI_NOCLEARMEM = 0x80;

// Where the core places the framebuffer BAR, with the register BAR right above it: in the
// PCI hole of both machines (256 MiB of memory), clear of the Q35 configuration window at
// 0xB0000000 and of the I/O APIC and local APIC at 0xFEC00000 and up.
inline constexpr UINT32 kFrameBufferAddress = 0xC0000000;
inline constexpr UINT32 kFrameBufferLimit = 0x10000000;

struct BochsDisplay {
  UINT8 Device;            // PCI device number on bus 0 (function 0)
  UINT16 VbeId;            // VBE_DISPI_ID0..VBE_DISPI_ID5
  UINT64 FrameBuffer;      // BAR0 as assigned
  UINT32 FrameBufferSize;  // size of BAR0
  UINT32 VideoMemory;      // bytes, as the VBE interface reports them
  UINT32 MaxWidth;         // the interface's limits (VBE_DISPI_GETCAPS)
  UINT32 MaxHeight;
  UINT32 MaxBpp;
};

// Finds the display on bus 0, gives its memory BARs their addresses, turns on memory and
// I/O decoding and reads the VBE identity, video memory and limits. On failure returns
// false and names the reason in Why.
bool BochsDisplayFind(BochsDisplay *Display, const char **Why);

// Programs Width x Height at 32 bits per pixel with the linear framebuffer, shows it (the
// attribute controller's palette address source bit, which un-blanks the VGA), and reads
// the registers back. False when the device did not take the mode. A new mode starts black;
// with KeepPicture (a wake, where the operating system's picture is still in video memory)
// the device leaves video memory as it is.
bool BochsDisplaySetMode(UINT32 Width, UINT32 Height, bool KeepPicture = false);

// The mode that the VBE registers hold now.
struct BochsMode {
  UINT32 Width;
  UINT32 Height;
  UINT32 Bpp;
  bool Enabled;
  bool LinearFrameBuffer;
};
BochsMode BochsDisplayCurrentMode();

}  // namespace keru::platform
