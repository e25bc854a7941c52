// PE32+ loading: headers and sections copied to their virtual addresses (the file layout is
// not the memory layout), the rest of the image zeroed, DIR64 base relocations applied by
// the difference between the load address and the preferred base.
#include "PeLoader.h"

namespace keru::platform {
namespace {

// Byte-wise accessors: the file may sit at any alignment and the host build reads it too.
UINT16 Read16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | Bytes[1] << 8); }

UINT32 Read32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | (UINT32)Bytes[1] << 8 | (UINT32)Bytes[2] << 16 |
         (UINT32)Bytes[3] << 24;
}

UINT64 Read64(const UINT8 *Bytes) { return (UINT64)Read32(Bytes) | (UINT64)Read32(Bytes + 4) << 32; }

// Stores the low byte first, one byte at a time, so a relocation target needs no 8-byte alignment.
void Write64(UINT8 *Bytes, UINT64 Value) {
  for (int Index = 0; Index < 8; Index++) {
    Bytes[Index] = (UINT8)(Value >> (8 * Index));
  }
}

void Copy(UINT8 *Destination, const UINT8 *Source, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Destination[Index] = Source[Index];
  }
}

void Zero(UINT8 *Destination, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Destination[Index] = 0;
  }
}

// True when [Offset, Offset + Length) lies inside [0, Limit), without overflow.
bool Within(UINT64 Offset, UINT64 Length, UINT64 Limit) {
  return Offset <= Limit && Length <= Limit - Offset;
}

bool PowerOfTwo(UINT32 Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// PE/COFF layout (Microsoft PE format): offsets of the fields read here.
constexpr UINTN kDosLfanew = 0x3C;
constexpr UINTN kCoffMachine = 4;
constexpr UINTN kCoffSectionCount = 6;
constexpr UINTN kCoffOptionalSize = 20;
constexpr UINTN kCoffCharacteristics = 22;
constexpr UINTN kOptionalHeader = 24;
constexpr UINTN kOptMagic = 0;
constexpr UINTN kOptEntry = 16;
constexpr UINTN kOptImageBase = 24;
constexpr UINTN kOptSectionAlignment = 32;
constexpr UINTN kOptFileAlignment = 36;
constexpr UINTN kOptSizeOfImage = 56;
constexpr UINTN kOptSizeOfHeaders = 60;
constexpr UINTN kOptSubsystem = 68;
constexpr UINTN kOptRvaCount = 108;
constexpr UINTN kOptDirectories = 112;
constexpr UINTN kBaseRelocationDirectory = 5;
constexpr UINTN kSectionHeaderSize = 40;
constexpr UINT16 kCharacteristicRelocsStripped = 0x0001;
constexpr UINT16 kCharacteristicExecutable = 0x0002;
constexpr UINT32 kSectionCode = 0x00000020;
constexpr UINT32 kSectionExecute = 0x20000000;

// The other fields stay zero, so a refused image carries no base, size or entry point.
LoadedImage Refuse(LoadStatus Status, UINT64 Found = 0, UINT64 Expected = 0) {
  LoadedImage Image{};
  Image.Status = Status;
  Image.Found = Found;
  Image.Expected = Expected;
  return Image;
}

}  // namespace

LoadedImage LoadPeImage(const LoadRequest &Request) {
  const UINT8 *File = Request.File;
  const UINTN FileSize = Request.FileSize;
  if (FileSize < 0x40) {
    return Refuse(LoadStatus::FileTooSmall, FileSize);
  }
  if (File[0] != 'M' || File[1] != 'Z') {
    return Refuse(LoadStatus::NoDosSignature);
  }
  const UINT32 PeOffset = Read32(File + kDosLfanew);
  if (!Within(PeOffset, kOptionalHeader, FileSize)) {
    return Refuse(LoadStatus::HeadersOutsideFile, PeOffset);
  }
  const UINT8 *Pe = File + PeOffset;
  if (Read32(Pe) != 0x00004550) {
    return Refuse(LoadStatus::NoPeSignature);
  }
  const UINT16 Machine = Read16(Pe + kCoffMachine);
  if (Machine != kMachineX64) {
    return Refuse(LoadStatus::WrongMachine, Machine, kMachineX64);
  }
  const UINT16 Characteristics = Read16(Pe + kCoffCharacteristics);
  if ((Characteristics & kCharacteristicExecutable) == 0) {
    return Refuse(LoadStatus::NotExecutable, Characteristics);
  }
  const UINT16 OptionalSize = Read16(Pe + kCoffOptionalSize);
  const UINT16 SectionCount = Read16(Pe + kCoffSectionCount);
  if (OptionalSize < kOptDirectories ||
      !Within(PeOffset + kOptionalHeader, OptionalSize, FileSize)) {
    return Refuse(LoadStatus::HeadersOutsideFile, OptionalSize);
  }
  const UINT8 *Optional = Pe + kOptionalHeader;
  const UINT16 Magic = Read16(Optional + kOptMagic);
  if (Magic != kPe32PlusMagic) {
    return Refuse(LoadStatus::NotPe32Plus, Magic, kPe32PlusMagic);
  }
  const UINT16 Subsystem = Read16(Optional + kOptSubsystem);
  if (Subsystem != Request.Subsystem) {
    return Refuse(LoadStatus::WrongSubsystem, Subsystem, Request.Subsystem);
  }
  const UINT32 SectionAlignment = Read32(Optional + kOptSectionAlignment);
  const UINT32 FileAlignment = Read32(Optional + kOptFileAlignment);
  if (!PowerOfTwo(SectionAlignment) || !PowerOfTwo(FileAlignment)) {
    return Refuse(LoadStatus::BadAlignment, SectionAlignment);
  }
  if (Request.LoadAddress % SectionAlignment != 0) {
    return Refuse(LoadStatus::MisalignedLoadAddress, Request.LoadAddress, SectionAlignment);
  }
  const UINT32 SizeOfImage = Read32(Optional + kOptSizeOfImage);
  const UINT32 SizeOfHeaders = Read32(Optional + kOptSizeOfHeaders);
  if (SizeOfImage == 0 || SizeOfImage > Request.Capacity) {
    return Refuse(LoadStatus::ImageTooLarge, SizeOfImage, Request.Capacity);
  }
  if (SizeOfHeaders > FileSize || SizeOfHeaders > SizeOfImage) {
    return Refuse(LoadStatus::HeadersOutsideFile, SizeOfHeaders);
  }
  const UINT64 SectionTable = (UINT64)PeOffset + kOptionalHeader + OptionalSize;
  if (SectionCount == 0 ||
      !Within(SectionTable, (UINT64)SectionCount * kSectionHeaderSize, SizeOfHeaders)) {
    return Refuse(LoadStatus::BadSectionTable, SectionCount);
  }

  // Check every section before anything is written.
  const UINT32 EntryRva = Read32(Optional + kOptEntry);
  bool EntryInCode = false;
  for (UINT16 Index = 0; Index < SectionCount; Index++) {
    const UINT8 *Section = File + SectionTable + (UINTN)Index * kSectionHeaderSize;
    const UINT32 VirtualSize = Read32(Section + 8);
    const UINT32 VirtualAddress = Read32(Section + 12);
    const UINT32 RawSize = Read32(Section + 16);
    const UINT32 RawOffset = Read32(Section + 20);
    const UINT32 Flags = Read32(Section + 36);
    const UINT32 Extent = VirtualSize != 0 ? VirtualSize : RawSize;
    if (RawSize != 0 && !Within(RawOffset, RawSize, FileSize)) {
      return Refuse(LoadStatus::SectionOutsideFile, Index);
    }
    if (VirtualAddress < SizeOfHeaders || !Within(VirtualAddress, Extent, SizeOfImage)) {
      return Refuse(LoadStatus::SectionOutsideImage, Index);
    }
    if ((Flags & (kSectionCode | kSectionExecute)) != 0 && EntryRva >= VirtualAddress &&
        EntryRva < VirtualAddress + Extent) {
      EntryInCode = true;
    }
  }
  if (!EntryInCode) {
    return Refuse(LoadStatus::EntryOutsideCode, EntryRva);
  }

  const UINT32 RvaCount = Read32(Optional + kOptRvaCount);
  UINT32 RelocationRva = 0;
  UINT32 RelocationSize = 0;
  if (RvaCount > kBaseRelocationDirectory &&
      OptionalSize >= kOptDirectories + 8 * (kBaseRelocationDirectory + 1)) {
    RelocationRva = Read32(Optional + kOptDirectories + 8 * kBaseRelocationDirectory);
    RelocationSize = Read32(Optional + kOptDirectories + 8 * kBaseRelocationDirectory + 4);
  }
  if (RelocationSize != 0 && (RelocationRva < SizeOfHeaders ||
                              !Within(RelocationRva, RelocationSize, SizeOfImage))) {
    return Refuse(LoadStatus::BadRelocationDirectory, RelocationRva);
  }
  const UINT64 PreferredBase = Read64(Optional + kOptImageBase);
  const UINT64 Delta = Request.LoadAddress - PreferredBase;
  if (Delta != 0 && (Characteristics & kCharacteristicRelocsStripped) != 0) {
    return Refuse(LoadStatus::RelocationsStripped, PreferredBase);
  }

  // Place the image.
  UINT8 *Image = Request.Destination;
  Zero(Image, SizeOfImage);
  Copy(Image, File, SizeOfHeaders);
  for (UINT16 Index = 0; Index < SectionCount; Index++) {
    const UINT8 *Section = File + SectionTable + (UINTN)Index * kSectionHeaderSize;
    const UINT32 VirtualSize = Read32(Section + 8);
    const UINT32 VirtualAddress = Read32(Section + 12);
    const UINT32 RawSize = Read32(Section + 16);
    const UINT32 RawOffset = Read32(Section + 20);
    UINT32 CopySize = RawSize;
    if (VirtualSize != 0 && VirtualSize < CopySize) {
      CopySize = VirtualSize;  // the raw data is padded to the file alignment
    }
    Copy(Image + VirtualAddress, File + RawOffset, CopySize);
  }

  // Base relocations, read from the placed image: blocks of a page RVA, a block size and
  // 16-bit entries (type in the top 4 bits, offset in the page below).
  UINT32 Applied = 0;
  UINT32 Offset = 0;
  while (Offset < RelocationSize) {
    if (RelocationSize - Offset < 8) {
      return Refuse(LoadStatus::BadRelocationBlock, Offset);
    }
    const UINT8 *Block = Image + RelocationRva + Offset;
    const UINT32 PageRva = Read32(Block);
    const UINT32 BlockSize = Read32(Block + 4);
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > RelocationSize - Offset) {
      return Refuse(LoadStatus::BadRelocationBlock, Offset);
    }
    for (UINT32 Entry = 8; Entry < BlockSize; Entry += 2) {
      const UINT16 Value = Read16(Block + Entry);
      const UINT16 Type = Value >> 12;
      const UINT64 Target = (UINT64)PageRva + (Value & 0xFFF);
      if (Type == kRelocationAbsolute) {
        continue;  // padding to a 32-bit boundary
      }
      if (Type != kRelocationDir64) {
        return Refuse(LoadStatus::UnsupportedRelocationType, Type, kRelocationDir64);
      }
      if (!Within(Target, 8, SizeOfImage)) {
        return Refuse(LoadStatus::RelocationOutsideImage, Target);
      }
      Write64(Image + Target, Read64(Image + Target) + Delta);
      Applied++;
    }
    Offset += BlockSize;
  }

  LoadedImage Result{};
  Result.Status = LoadStatus::Loaded;
  Result.Base = Request.LoadAddress;
  Result.Size = SizeOfImage;
  Result.Entry = Request.LoadAddress + EntryRva;
  Result.PreferredBase = PreferredBase;
  Result.RelocationsApplied = Applied;
  Result.SectionCount = SectionCount;
  return Result;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// status added without a text. A value outside the enumeration ends at the final return.
const char *DescribeLoadStatus(LoadStatus Status) {
  switch (Status) {
    case LoadStatus::Loaded:
      return "loaded";
    case LoadStatus::FileTooSmall:
      return "file too small for a PE image";
    case LoadStatus::NoDosSignature:
      return "no MZ signature";
    case LoadStatus::HeadersOutsideFile:
      return "headers run past the end of the file";
    case LoadStatus::NoPeSignature:
      return "no PE signature";
    case LoadStatus::WrongMachine:
      return "wrong machine";
    case LoadStatus::NotExecutable:
      return "not marked executable";
    case LoadStatus::NotPe32Plus:
      return "not a PE32+ optional header";
    case LoadStatus::WrongSubsystem:
      return "wrong subsystem";
    case LoadStatus::BadAlignment:
      return "section or file alignment is not a power of two";
    case LoadStatus::ImageTooLarge:
      return "image does not fit its load slot";
    case LoadStatus::BadSectionTable:
      return "section table missing or outside the headers";
    case LoadStatus::SectionOutsideFile:
      return "section data runs past the end of the file";
    case LoadStatus::SectionOutsideImage:
      return "section lies outside the image";
    case LoadStatus::MisalignedLoadAddress:
      return "load address not aligned to the section alignment";
    case LoadStatus::RelocationsStripped:
      return "relocations stripped, cannot load away from the preferred base";
    case LoadStatus::BadRelocationDirectory:
      return "relocation directory outside the image";
    case LoadStatus::BadRelocationBlock:
      return "malformed relocation block";
    case LoadStatus::UnsupportedRelocationType:
      return "unsupported relocation type";
    case LoadStatus::RelocationOutsideImage:
      return "relocation target outside the image";
    case LoadStatus::EntryOutsideCode:
      return "entry point outside the code";
  }
  return "unknown";
}

}  // namespace keru::platform
