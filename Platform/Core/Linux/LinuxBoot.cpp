/*
 * Stages a Linux bzImage and an initramfs from fw_cfg in memory, checks the kernel's setup header
 * and builds the zero page handed over at the 64-bit entry. The kernel file goes to a staging area
 * first, because its header tells how much of it is setup code and whether the rest can run at the
 * fixed load address. A step that fails returns its reason as text; success ends in a jump that
 * does not come back. The zero page is cleared, then takes the file's header, and only then can
 * limits be read from it and the loader's fields written.
 */
#include "Linux/LinuxBoot.h"

#include "Acpi/AcpiTables.h"
#include "Acpi/Chipset.h"
#include "Machine/Console.h"
#include "Machine/FwCfg.h"
#include "Machine/Machine.h"
#include "Machine/Memory.h"

extern "C" [[noreturn]] void EnterLinux64(UINT64 Entry, UINT64 ZeroPage);

namespace keru::platform {
namespace {

// Offsets of the zero page (struct boot_params) and of the setup header inside it.
constexpr UINTN kScreenInfo = 0x000;
constexpr UINTN kAcpiRsdpAddr = 0x070;
constexpr UINTN kExtRamdiskImage = 0x0C0;
constexpr UINTN kExtRamdiskSize = 0x0C4;
constexpr UINTN kExtCmdLinePtr = 0x0C8;
constexpr UINTN kE820Entries = 0x1E8;
// The header starts with its setup_sects byte, hence two names for one offset. It lies at the same
// offsets in the bzImage file and in the zero page, so these constants serve both.
constexpr UINTN kSetupHeader = 0x1F1;
constexpr UINTN kSetupSects = 0x1F1;
constexpr UINTN kBootFlag = 0x1FE;
constexpr UINTN kHeaderMagic = 0x202;
constexpr UINTN kVersion = 0x206;
constexpr UINTN kTypeOfLoader = 0x210;
constexpr UINTN kLoadFlags = 0x211;
constexpr UINTN kCode32Start = 0x214;
constexpr UINTN kRamdiskImage = 0x218;
constexpr UINTN kRamdiskSize = 0x21C;
constexpr UINTN kCmdLinePtr = 0x228;
constexpr UINTN kInitrdAddrMax = 0x22C;
constexpr UINTN kKernelAlignment = 0x230;
constexpr UINTN kRelocatableKernel = 0x234;
constexpr UINTN kXLoadFlags = 0x236;
constexpr UINTN kCmdlineSize = 0x238;
constexpr UINTN kInitSize = 0x260;
constexpr UINTN kE820Table = 0x2D0;

constexpr UINT8 kLoadedHigh = 0x01;
constexpr UINT16 kXlfKernel64 = 0x0001;
constexpr UINT8 kLoaderUndefined = 0xFF;    // "any other boot loader"
constexpr UINT16 kMinimumVersion = 0x020C;  // 2.12: xloadflags and the 64-bit entry
constexpr UINTN kEntry64Offset = 0x200;

// screen_info (include/uapi/linux/screen_info.h) of a VESA linear framebuffer.
#pragma pack(push, 1)
struct ScreenInfo {
  UINT8 OrigX, OrigY;
  UINT16 ExtMemK;
  UINT16 OrigVideoPage;
  UINT8 OrigVideoMode, OrigVideoCols;
  UINT8 Flags, Unused2;
  UINT16 OrigVideoEgaBx;
  UINT16 Unused3;
  UINT8 OrigVideoLines;
  UINT8 OrigVideoIsVga;
  UINT16 OrigVideoPoints;
  UINT16 LfbWidth, LfbHeight, LfbDepth;
  UINT32 LfbBase;
  UINT32 LfbSize;
  UINT16 ClMagic, ClOffset;
  UINT16 LfbLineLength;
  UINT8 RedSize, RedPos, GreenSize, GreenPos, BlueSize, BluePos, RsvdSize, RsvdPos;
  UINT16 VesapmSeg, VesapmOff;
  UINT16 Pages;
  UINT16 VesaAttributes;
  UINT32 Capabilities;
  UINT32 ExtLfbBase;
  UINT8 Reserved[2];
};
// Packed to 8 + 8 + 4 = 20 bytes; natural alignment would pad it to 24, and the kernel would
// misread the entries after the first.
struct E820Entry {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};
#pragma pack(pop)
static_assert(sizeof(ScreenInfo) == 0x40);
static_assert(__builtin_offsetof(ScreenInfo, OrigVideoIsVga) == 0x0F);
static_assert(__builtin_offsetof(ScreenInfo, LfbBase) == 0x18);
static_assert(__builtin_offsetof(ScreenInfo, LfbLineLength) == 0x24);
static_assert(__builtin_offsetof(ScreenInfo, Capabilities) == 0x36);
static_assert(sizeof(E820Entry) == 20);

constexpr UINT8 kVideoTypeVlfb = 0x23;

template <typename T>
void Put(UINTN Offset, T Value) {
  CopyBytes((void *)(kZeroPage + Offset), &Value, sizeof(T));
}
template <typename T>
T Get(UINTN Offset) {
  return ReadAt<T>(kZeroPage + Offset);
}

void FillScreenInfo(const LinuxFramebuffer &Framebuffer) {
  ScreenInfo Screen = {};
  Screen.OrigVideoIsVga = kVideoTypeVlfb;
  Screen.OrigVideoPoints = 16;
  Screen.OrigVideoCols = (UINT8)(Framebuffer.Width / 8);
  Screen.OrigVideoLines = (UINT8)(Framebuffer.Height / 16);
  Screen.LfbWidth = (UINT16)Framebuffer.Width;
  Screen.LfbHeight = (UINT16)Framebuffer.Height;
  Screen.LfbDepth = 32;
  Screen.LfbBase = (UINT32)Framebuffer.Base;
  Screen.ExtLfbBase = (UINT32)(Framebuffer.Base >> 32);
  Screen.LfbSize = Framebuffer.Size >> 16;  // 64 KiB units for a VESA framebuffer
  Screen.LfbLineLength = (UINT16)(Framebuffer.PixelsPerLine * 4);
  // 32 bits per pixel, blue in the lowest byte: x8r8g8b8.
  Screen.RedSize = Screen.GreenSize = Screen.BlueSize = Screen.RsvdSize = 8;
  Screen.RedPos = 16;
  Screen.GreenPos = 8;
  Screen.BluePos = 0;
  Screen.RsvdPos = 24;
  Screen.Pages = 1;
  Screen.Capabilities = 0;
  CopyBytes((void *)(kZeroPage + kScreenInfo), &Screen, sizeof(Screen));
}

// Loads an fw_cfg file to Address; the reason when it is missing or too large.
const char *LoadFile(const char *Name, UINTN Address, UINT64 Limit, UINT32 *Size) {
  FwCfgFile File{};
  if (!FwCfgFind(Name, &File)) {
    return "a file the harness did not give (fw_cfg)";
  }
  // Refusing an empty file also keeps the later InitrdSize - 1 from wrapping.
  if (File.Size == 0 || File.Size > Limit) {
    return "a file of an unusable size";
  }
  if (!FwCfgRead(File.Select, (void *)Address, File.Size)) {
    return "the fw_cfg DMA transfer failed";
  }
  *Size = File.Size;
  return nullptr;
}

}  // namespace

const char *BootLinux(const LinuxBootRequest &Request) {
  if (!FwCfgPresent()) {
    return "no fw_cfg device with DMA";
  }
  const UINT64 RamTop = Request.RamBytes;
  // 0x0C000000 + 0x02000000 is 224 MiB. The check also keeps RamTop - kKernelFileStaging, the size
  // limit for the kernel file, from wrapping.
  if (RamTop < kKernelFileStaging + 0x02000000) {
    return "less memory than the kernel's placement needs";
  }
  if (Request.Q35 && RamTop > kQ35EcamBase) {
    return "memory reaching into the ECAM window";
  }
  UINT32 KernelFileSize = 0;
  const char *Why = LoadFile("opt/keru/vmlinuz", kKernelFileStaging, RamTop - kKernelFileStaging,
                             &KernelFileSize);
  if (Why != nullptr) {
    return Why;
  }
  const UINTN File = kKernelFileStaging;
  UINT32 SetupSectors = ReadAt<UINT8>(File + kSetupSects);
  // The boot protocol defines a count of 0 as 4, for very old kernels.
  if (SetupSectors == 0) {
    SetupSectors = 4;
  }
  const UINT16 Version = ReadAt<UINT16>(File + kVersion);
  if (ReadAt<UINT16>(File + kBootFlag) != 0xAA55 ||
      !SameBytes((void *)(File + kHeaderMagic), "HdrS", 4) || Version < kMinimumVersion ||
      (ReadAt<UINT16>(File + kXLoadFlags) & kXlfKernel64) == 0) {
    return "no bzImage with a 64-bit entry (boot protocol 2.12 or later)";
  }
  // The count leaves out the boot sector, hence the + 1: 4 setup sectors put the protected-mode
  // kernel (4 + 1) * 512 = 2560 bytes into the file.
  const UINT32 SetupBytes = (SetupSectors + 1) * 512;
  const UINT32 InitSize = ReadAt<UINT32>(File + kInitSize);
  const UINT32 Alignment = ReadAt<UINT32>(File + kKernelAlignment);
  // init_size is the memory the kernel needs from its load address while it unpacks itself, not
  // the size of the file, so that span has to end before the initramfs. A zero alignment is caught
  // ahead of the modulo, which would divide by it.
  if (!ReadAt<UINT8>(File + kRelocatableKernel) || Alignment == 0 ||
      kKernelLoadAddress % Alignment != 0 || kKernelLoadAddress + InitSize > kInitrdAddress) {
    return "a kernel that does not fit its placement (relocatable, alignment, init_size)";
  }
  Log("kernel: bzImage of boot protocol %u.%02u, %u setup sectors, %u KiB, init_size %u KiB, "
      "alignment %u KiB; loaded at 0x%llX\n",
      Version >> 8, Version & 0xFF, SetupSectors, KernelFileSize >> 10, InitSize >> 10,
      Alignment >> 10, (UINT64)kKernelLoadAddress);

  // The zero page: all zeros but the setup header, taken from the file as far as it goes
  // (0x202 plus the byte at 0x201).
  SetBytes((void *)kZeroPage, 0, 0x1000);
  // With 0x6A in that byte the header ends at 0x26C, and 0x26C - 0x1F1 = 123 bytes are copied.
  const UINTN HeaderEnd = 0x202 + ReadAt<UINT8>(File + 0x201);
  CopyBytes((void *)(kZeroPage + kSetupHeader), (void *)(File + kSetupHeader),
            HeaderEnd - kSetupHeader);
  CopyBytes((void *)kKernelLoadAddress, (void *)(File + SetupBytes), KernelFileSize - SetupBytes);

  UINT32 InitrdSize = 0;
  // Read from the zero page, so the header copy has to come first. The value is the highest
  // address the initramfs may occupy, which is why its last byte is compared.
  const UINT32 InitrdLimit = Get<UINT32>(kInitrdAddrMax);
  // The limit is the 32 MiB up to the staging area, so the initramfs cannot run into the staged
  // kernel file.
  Why = LoadFile("opt/keru/initramfs", kInitrdAddress, kKernelFileStaging - kInitrdAddress,
                 &InitrdSize);
  if (Why != nullptr) {
    return Why;
  }
  if (kInitrdAddress + InitrdSize - 1 > InitrdLimit) {
    return "an initial root file system above the kernel's initrd_addr_max";
  }
  Log("initramfs: %u KiB at 0x%llX\n", InitrdSize >> 10, (UINT64)kInitrdAddress);

  UINTN Length = 0;
  while (Request.CommandLine[Length] != '\0') {
    Length++;
  }
  // Length leaves out the terminator, as cmdline_size does. The buffer needs a byte for it, so at
  // most 0x7FF characters pass.
  if (Length >= kCommandLineSize || Length > Get<UINT32>(kCmdlineSize)) {
    return "a command line longer than the kernel takes";
  }
  CopyBytes((void *)kCommandLine, Request.CommandLine, Length + 1);

  // From here on the loader's fields replace what the file's header brought along; copying the
  // header after this point would undo them. A loader type of 0 would make the kernel ignore the
  // initramfs.
  Put<UINT8>(kTypeOfLoader, kLoaderUndefined);
  Put<UINT8>(kLoadFlags, (UINT8)(Get<UINT8>(kLoadFlags) | kLoadedHigh));
  Put<UINT32>(kCode32Start, (UINT32)kKernelLoadAddress);
  Put<UINT32>(kRamdiskImage, (UINT32)kInitrdAddress);
  Put<UINT32>(kRamdiskSize, InitrdSize);
  // The initramfs and the command line lie below 4 GiB, so the upper halves are 0.
  Put<UINT32>(kExtRamdiskImage, 0);
  Put<UINT32>(kExtRamdiskSize, 0);
  Put<UINT32>(kCmdLinePtr, (UINT32)kCommandLine);
  Put<UINT32>(kExtCmdLinePtr, 0);
  Put<UINT64>(kAcpiRsdpAddr, Request.Rsdp);
  FillScreenInfo(Request.Framebuffer);

  E820Range Ranges[kMaxE820Ranges];
  const UINTN Count = BuildE820Map(RamTop, Request.Q35, Ranges);
  // Copied field by field into the packed form the kernel expects: entry 2 lands at 0x2D0 + 2 * 20
  // = 0x2F8.
  for (UINTN Index = 0; Index < Count; Index++) {
    const E820Entry Entry{Ranges[Index].Base, Ranges[Index].Length, Ranges[Index].Type};
    CopyBytes((void *)(kZeroPage + kE820Table + Index * sizeof(E820Entry)), &Entry, sizeof(Entry));
    Log("e820: 0x%09llX-0x%09llX %s\n", Entry.Base, Entry.Base + Entry.Length - 1,
        Entry.Type == kE820Ram    ? "usable"
        : Entry.Type == kE820Acpi ? "ACPI data"
        : Entry.Type == kE820Nvs  ? "ACPI NVS"
                                  : "reserved");
  }
  Put<UINT8>(kE820Entries, (UINT8)Count);
  Log("command line: %s\n", Request.CommandLine);
  Log("entering the kernel's 64-bit entry at 0x%llX, zero page at 0x%llX\n",
      (UINT64)(kKernelLoadAddress + kEntry64Offset), (UINT64)kZeroPage);
  EnterLinux64(kKernelLoadAddress + kEntry64Offset, kZeroPage);
}

}  // namespace keru::platform
