// Sleep and wake of the Linux scenarios. Before the kernel starts, the saving side stores
// what a wake needs (the lock box store with the ACPI S3 context and the boot script
// executor's record, and the display mode handed over). After an S3 sleep that Linux entered
// by itself, the core tells the wake from a power-on by hardware facts alone, runs PEI with
// the three PEI modules in the S3 boot mode and calls S3RestoreConfig2; the platform's boot
// script executor restores what Linux cannot restore itself, and the transfer routine drops
// from long mode to real mode into Linux's 16-bit waking vector.
#pragma once

#include "Linux/LinuxBoot.h"

namespace keru::platform {

// kWakeTransferPage (Machine/MemoryRegions.h), the page below the boot manifest, holds the
// real-mode end of the wake transfer: Linux never gets it (both memory maps reserve it), and
// it lies far below the kernel's real-mode trampoline, which the kernel takes from the
// highest free pages below 640 KiB. LinuxEntry.S uses the same address.
static_assert(kWakeTransferPage == 0x8000);

// The saving side of the boot before Linux: Framebuffer is the mode to bring back at a wake.
void SaveLinuxResumeState(const LinuxFramebuffer &Framebuffer);

// A wake from S3: the emulated RTC's CMOS shutdown status byte (register 0x0F) reads 0xFE,
// which the chipset leaves there when it suspends and a wake keeps.
bool WokenFromS3();

// The resume path of a wake; never returns (the OS's waking vector, or the verdict).
[[noreturn]] void ResumeLinux();

}  // namespace keru::platform
