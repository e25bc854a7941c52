// Boots a Linux bzImage with the 64-bit boot protocol (the kernel's
// Documentation/arch/x86/boot.rst): the protected-mode kernel copied to its load address,
// the zero page with the setup header, the memory map (e820), the ACPI root pointer and the
// framebuffer as a VESA linear framebuffer, the command line and the initial root file
// system, then a jump to the 64-bit entry in long mode with the kernel's boot GDT.
#pragma once

#include "Machine/MemoryMaps.h"

#include <Uefi/BaseTypes.h>

namespace keru::platform {

// Where the kernel runs: above every byte that the firmware uses or a wake needs (the core,
// the HOB list and pool, the S3 records, SMRAM, the staged images, the DXE pool), 2 MiB
// aligned, so that the kernel's own placement (at least its preferred 16 MiB) is this one.
inline constexpr UINTN kKernelLoadAddress = kFirmwareSpanEnd;
inline constexpr UINTN kInitrdAddress = 0x0A000000;
inline constexpr UINTN kKernelFileStaging = 0x0C000000;
inline constexpr UINTN kZeroPage = 0x00020000;
inline constexpr UINTN kCommandLine = 0x00021000;
inline constexpr UINTN kCommandLineSize = 0x800;

struct LinuxFramebuffer {
  UINT64 Base;
  UINT32 Size;
  UINT32 Width;
  UINT32 Height;
  UINT32 PixelsPerLine;
};

struct LinuxBootRequest {
  const char *CommandLine;
  UINT64 Rsdp;
  LinuxFramebuffer Framebuffer;
  UINT64 RamBytes;
  bool Q35;
};

// Reads the kernel and the initial root file system from fw_cfg ("opt/keru/vmlinuz",
// "opt/keru/initramfs"), checks the kernel's setup header, prepares everything and enters
// it. Returns only when something is missing or unusable, with the reason.
const char *BootLinux(const LinuxBootRequest &Request);

}  // namespace keru::platform
