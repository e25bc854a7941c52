// The emulator's firmware configuration device (QEMU fw_cfg, I/O ports 0x510 and up): how
// the harness hands the core files that only a first boot needs (the kernel and its initial
// root file system). Unlike -device loader, it writes no memory by itself, so nothing of it
// comes back over the operating system's memory at a reset or a wake.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

inline constexpr UINT16 kFwCfgSelectorPort = 0x510;
inline constexpr UINT16 kFwCfgDataPort = 0x511;
inline constexpr UINT16 kFwCfgDmaPort = 0x514;  // 64-bit big-endian address, high half first

// Well-known items (QEMU docs/specs/fw_cfg.rst).
inline constexpr UINT16 kFwCfgSignature = 0x0000;  // "QEMU"
inline constexpr UINT16 kFwCfgId = 0x0001;         // bit 1: the DMA interface exists
inline constexpr UINT16 kFwCfgRamSize = 0x0003;    // 64-bit, little-endian
inline constexpr UINT16 kFwCfgFileDirectory = 0x0019;

struct FwCfgFile {
  UINT16 Select;
  UINT32 Size;
};

// True when the device answers with its signature and offers DMA.
bool FwCfgPresent();
// The file of that name ("opt/keru/vmlinuz"); false when the directory holds none.
bool FwCfgFind(const char *Name, FwCfgFile *File);
// Reads Size bytes of item Select from its start into Destination by DMA; false when the
// device reports an error.
bool FwCfgRead(UINT16 Select, void *Destination, UINT32 Size);
UINT64 FwCfgRamBytes();

}  // namespace keru::platform
