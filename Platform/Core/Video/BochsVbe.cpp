// The standard VGA's Bochs VBE interface: finding the device, assigning its BARs, modes.
#include "Video/BochsVbe.h"

#include "Acpi/Chipset.h"

#include <Keru/Processor.h>

namespace keru::platform {
namespace {

// PCI configuration header (type 0).
constexpr UINT8 kPciVendorId = 0x00;
constexpr UINT8 kPciDeviceId = 0x02;
constexpr UINT8 kPciCommand = 0x04;
constexpr UINT8 kPciClassCode = 0x0B;
constexpr UINT8 kPciBar0 = 0x10;
constexpr UINT8 kPciBar2 = 0x18;
constexpr UINT16 kPciCommandIo = 1u << 0;
constexpr UINT16 kPciCommandMemory = 1u << 1;
constexpr UINT8 kPciClassDisplay = 0x03;
constexpr UINT32 kBarIoSpace = 1u << 0;
constexpr UINT32 kBarType = 3u << 1;  // 0: 32-bit memory
constexpr UINT32 kBarMemoryMask = ~0xFu;

// VGA attribute controller: reading input status 1 resets its index/data flip-flop; bit 5 of
// the index (palette address source) set means the display shows video memory, clear blanks it.
constexpr UINT16 kVgaAttributeIndex = 0x3C0;
constexpr UINT16 kVgaInputStatusMono = 0x3BA;
constexpr UINT16 kVgaInputStatusColor = 0x3DA;
constexpr UINT8 kVgaPaletteAddressSource = 0x20;

constexpr UINT32 kBitsPerPixel = 32;

// The index port selects which register the data port reaches, so the index goes out first in both
// helpers. A reader that touched these ports between the two accesses would redirect the second
// one.
UINT16 VbeRead(UINT16 Index) {
  PortWrite16(VBE_DISPI_IOPORT_INDEX, Index);
  return PortRead16(VBE_DISPI_IOPORT_DATA);
}

void VbeWrite(UINT16 Index, UINT16 Value) {
  PortWrite16(VBE_DISPI_IOPORT_INDEX, Index);
  PortWrite16(VBE_DISPI_IOPORT_DATA, Value);
}

// Size of the 32-bit memory BAR at Register (0 when it is none), left holding Address.
UINT32 AssignMemoryBar(UINT8 Device, UINT8 Register, UINT32 Address) {
  // Kept so that the type bits can be checked before anything is written, and so that an
  // unimplemented register can be put back.
  const UINT32 Original = PciRead32(0, Device, 0, Register);
  // A 64-bit BAR (type bits 10b, value 4) is refused as well: its upper half lives in the next
  // register, which this code does not handle.
  if ((Original & kBarIoSpace) != 0 || (Original & kBarType) != 0) {
    return 0;
  }
  // Writing all ones sizes the BAR, because only the address bits the device decodes will stick. A
  // 16 MiB BAR reads back as 0xFF000000 after masking, and ~0xFF000000 + 1 gives 0x01000000.
  PciWrite32(0, Device, 0, Register, 0xFFFFFFFF);
  const UINT32 Mask = PciRead32(0, Device, 0, Register) & kBarMemoryMask;
  // No address bit stuck, so there is no BAR here; going on would compute a size of 0.
  if (Mask == 0) {
    PciWrite32(0, Device, 0, Register, Original);
    return 0;
  }
  const UINT32 Size = ~Mask + 1;
  // A BAR must be aligned to its own size, so the address is rounded up: 0xC0000800 with a size of
  // 0x1000 becomes 0xC0001000. The size must be a power of two for this mask to work.
  PciWrite32(0, Device, 0, Register, (Address + Size - 1) & ~(Size - 1));
  return Size;
}

}  // namespace

bool BochsDisplayFind(BochsDisplay *Display, const char **Why) {
  *Display = BochsDisplay{};
  UINT8 Found = 0xFF;
  // Device numbers end at 31, so 0xFF can stand for "not found". The first match ends the scan.
  for (UINT8 Device = 0; Device < 32 && Found == 0xFF; Device++) {
    if (PciRead16(0, Device, 0, kPciVendorId) == kBochsVendorId &&
        PciRead16(0, Device, 0, kPciDeviceId) == kBochsDeviceId &&
        PciRead8(0, Device, 0, kPciClassCode) == kPciClassDisplay) {
      Found = Device;
    }
  }
  if (Found == 0xFF) {
    *Why = "no standard VGA (PCI 1234:1111) on bus 0";
    return false;
  }
  Display->Device = Found;
  // Decoding stays off while the BARs are sized and moved; otherwise the device would briefly
  // claim the address made by the all-ones write.
  PciWrite16(0, Found, 0, kPciCommand, 0);
  Display->FrameBufferSize = AssignMemoryBar(Found, kPciBar0, kFrameBufferAddress);
  // The limit also bounds the register BAR placed above: 0xC0000000 + 0x10000000 puts it at
  // 0xD0000000 at the latest.
  if (Display->FrameBufferSize == 0 || Display->FrameBufferSize > kFrameBufferLimit) {
    *Why = "BAR0 is no 32-bit memory BAR of at most 256 MiB";
    return false;
  }
  // Read back rather than taken from the constant, since the assignment may have rounded the
  // address; the mask drops the flag bits.
  Display->FrameBuffer = PciRead32(0, Found, 0, kPciBar0) & kBarMemoryMask;
  // The register BAR (the same VBE registers, memory-mapped) is not used, but gets a place
  // of its own instead of decoding at address 0.
  AssignMemoryBar(Found, kPciBar2, (UINT32)(Display->FrameBuffer + Display->FrameBufferSize));
  // I/O decoding has to be on before the first VBE port access below.
  PciWrite16(0, Found, 0, kPciCommand, kPciCommandIo | kPciCommandMemory);

  Display->VbeId = VbeRead(VBE_DISPI_INDEX_ID);
  if (Display->VbeId < VBE_DISPI_ID0 || Display->VbeId > VBE_DISPI_ID5) {
    *Why = "the Bochs VBE identity register does not answer";
    return false;
  }
  // The register counts units of 64 KiB: a value of 256 becomes 256 << 16, or 16 MiB.
  Display->VideoMemory = (UINT32)VbeRead(VBE_DISPI_INDEX_VIDEO_MEMORY_64K) << 16;
  // While GETCAPS is set, the resolution and depth registers return the device's maxima instead of
  // the current mode, so the three reads must stay between this write and the one that clears it.
  VbeWrite(VBE_DISPI_INDEX_ENABLE, VBE_DISPI_GETCAPS);
  Display->MaxWidth = VbeRead(VBE_DISPI_INDEX_XRES);
  Display->MaxHeight = VbeRead(VBE_DISPI_INDEX_YRES);
  Display->MaxBpp = VbeRead(VBE_DISPI_INDEX_BPP);
  VbeWrite(VBE_DISPI_INDEX_ENABLE, VBE_DISPI_DISABLED);
  if (Display->VideoMemory == 0 || Display->MaxBpp < kBitsPerPixel) {
    *Why = "the Bochs VBE interface reports no video memory or no 32-bit modes";
    return false;
  }
  return true;
}

bool BochsDisplaySetMode(UINT32 Width, UINT32 Height, bool KeepPicture) {
  // The interface accepts a new resolution and depth only while it is disabled, so the enable
  // write comes last.
  VbeWrite(VBE_DISPI_INDEX_ENABLE, VBE_DISPI_DISABLED);
  VbeWrite(VBE_DISPI_INDEX_BPP, kBitsPerPixel);
  // The registers are 16 bits wide. A width of 66560 would be written as 1024, and the full-width
  // comparison at the end would then return false.
  VbeWrite(VBE_DISPI_INDEX_XRES, (UINT16)Width);
  VbeWrite(VBE_DISPI_INDEX_YRES, (UINT16)Height);
  VbeWrite(VBE_DISPI_INDEX_BANK, 0);
  // A virtual width equal to the visible width leaves no padding between scan lines: 1024 pixels
  // make a pitch of 4096 bytes. VideoDriver computes its pixel addresses on that basis.
  VbeWrite(VBE_DISPI_INDEX_VIRT_WIDTH, (UINT16)Width);
  VbeWrite(VBE_DISPI_INDEX_VIRT_HEIGHT, (UINT16)Height);
  VbeWrite(VBE_DISPI_INDEX_X_OFFSET, 0);
  VbeWrite(VBE_DISPI_INDEX_Y_OFFSET, 0);
  // Enabling clears video memory unless told not to.
  VbeWrite(VBE_DISPI_INDEX_ENABLE,
           VBE_DISPI_ENABLED | VBE_DISPI_LFB_ENABLED | (KeepPicture ? VBE_DISPI_NOCLEARMEM : 0));
  // The status port sits at one of two addresses, depending on mono or color emulation, so both
  // are read. This must precede the write below, which would otherwise possibly land as data
  // instead of as an index.
  PortRead8(kVgaInputStatusMono);
  PortRead8(kVgaInputStatusColor);
  PortWrite8(kVgaAttributeIndex, kVgaPaletteAddressSource);
  const BochsMode Now = BochsDisplayCurrentMode();
  return Now.Enabled && Now.LinearFrameBuffer && Now.Width == Width && Now.Height == Height &&
         Now.Bpp == kBitsPerPixel;
}

BochsMode BochsDisplayCurrentMode() {
  const UINT16 Enable = VbeRead(VBE_DISPI_INDEX_ENABLE);
  return BochsMode{VbeRead(VBE_DISPI_INDEX_XRES), VbeRead(VBE_DISPI_INDEX_YRES),
                   VbeRead(VBE_DISPI_INDEX_BPP), (Enable & VBE_DISPI_ENABLED) != 0,
                   (Enable & VBE_DISPI_LFB_ENABLED) != 0};
}

}  // namespace keru::platform
