// An operating system loaded as an EFI application: what the DXE double lacks for a loader
// that runs to ExitBootServices (the boot services of memory pages and the memory map, typed
// pools, the configuration tables, ExitBootServices and Exit, the console's text output on
// the serial log, a LoadFile2 initial root file system), then the PE32+ file loaded and
// entered at its PE entry with its image handle and the system table of the runtime area.
// Built for Linux's EFI stub; nothing in it is particular to Linux but the initrd's device
// path, which is Linux's own.
#pragma once

#include <Host/DxeCore/DxeCore.h>

namespace keru::platform::uefi {

struct EfiBootRequest {
  dxe::DxeCore *Core;
  EFI_HANDLE GopHandle;
  const char *CommandLine;  // becomes the loaded image's LoadOptions (UCS-2)
  UINT64 Rsdp;              // the ACPI 2.0 configuration table
  UINT64 RamBytes;
  bool Q35;  // the ECAM window in the memory map
  // The map changes once between the loader's GetMemoryMap and its ExitBootServices, as a
  // firmware event may make it: the first ExitBootServices answers EFI_INVALID_PARAMETER and
  // the loader must fetch the map again into its buffer and retry.
  bool StaleMapOnce;
};

// The EFI stub's kernel slot: the lowest 2 MiB-aligned run of conventional memory at or above
// 16 MiB that holds the kernel's init_size, below the stub's 512 MiB limit.
inline constexpr UINT64 kKernelSlotMinimum = 0x01000000;
inline constexpr UINT64 kKernelSlotAlignment = 0x00200000;
inline constexpr UINT64 kKernelSlotLimit = 0x1FFFFFFF;

// The system table's boot-time half: BootServices, ConOut. Call once DXE has run, before
// the boot; the runtime area must be initialized.
void ConnectBootServices(dxe::DxeCore &Core);

// Reads "opt/keru/vmlinuz" and "opt/keru/initramfs" (fw_cfg), checks the memory map for the
// stub's kernel slot, and enters the image. Returns only through Fatal.
[[noreturn]] void BootEfiApplication(const EfiBootRequest &Request);

}  // namespace keru::platform::uefi
