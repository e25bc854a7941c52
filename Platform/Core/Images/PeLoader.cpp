// PE32+ loading: headers and sections copied to their virtual addresses (the file layout is
// not the memory layout), the rest of the image zeroed, DIR64 base relocations applied by
// the difference between the load address and the preferred base.
#include "Images/PeLoader.h"

#include <Tools/PeFormat/PeFormat.h>

namespace keru::platform {
namespace {

using namespace keru::pe;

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

bool PowerOfTwo(UINT32 Value) {
  return Value != 0 && (Value & (Value - 1)) == 0;
}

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
  const UINT32 PeOffset = Read32(File + kDosNewHeader);
  if (!Within(PeOffset, kOptionalHeader, FileSize)) {
    return Refuse(LoadStatus::HeadersOutsideFile, PeOffset);
  }
  const UINT8 *Pe = File + PeOffset;
  if (Read32(Pe) != kPeSignature) {
    return Refuse(LoadStatus::NoPeSignature);
  }
  const UINT16 Machine = Read16(Pe + kCoffMachine);
  if (Machine != kMachineX64) {
    return Refuse(LoadStatus::WrongMachine, Machine, kMachineX64);
  }
  const UINT16 Characteristics = Read16(Pe + kCoffCharacteristics);
  if ((Characteristics & kFileExecutable) == 0) {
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
    const SectionHeader Section =
        ReadSectionHeader(File + SectionTable + (UINTN)Index * kSectionHeaderSize);
    const UINT32 VirtualSize = Section.VirtualSize;
    const UINT32 VirtualAddress = Section.VirtualAddress;
    const UINT32 RawSize = Section.RawSize;
    const UINT32 RawOffset = Section.RawOffset;
    const UINT32 Flags = Section.Characteristics;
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
  if (RelocationSize != 0 &&
      (RelocationRva < SizeOfHeaders || !Within(RelocationRva, RelocationSize, SizeOfImage))) {
    return Refuse(LoadStatus::BadRelocationDirectory, RelocationRva);
  }
  const UINT64 PreferredBase = Read64(Optional + kOptImageBase);
  const UINT64 Delta = Request.LoadAddress - PreferredBase;
  if (Delta != 0 && (Characteristics & kFileRelocsStripped) != 0) {
    return Refuse(LoadStatus::RelocationsStripped, PreferredBase);
  }

  // Place the image.
  UINT8 *Image = Request.Destination;
  Zero(Image, SizeOfImage);
  Copy(Image, File, SizeOfHeaders);
  for (UINT16 Index = 0; Index < SectionCount; Index++) {
    const SectionHeader Section =
        ReadSectionHeader(File + SectionTable + (UINTN)Index * kSectionHeaderSize);
    const UINT32 VirtualSize = Section.VirtualSize;
    const UINT32 VirtualAddress = Section.VirtualAddress;
    const UINT32 RawSize = Section.RawSize;
    const UINT32 RawOffset = Section.RawOffset;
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
  RelocationBlock Block;
  for (BlockRead Read; (Read = ReadRelocationBlock(Image + RelocationRva, RelocationSize, Offset,
                                                   &Block)) != BlockRead::End;
       Offset += Block.Size) {
    if (Read != BlockRead::Block) {
      return Refuse(LoadStatus::BadRelocationBlock, Offset);
    }
    for (UINT32 Entry = 0; Entry < Block.EntryCount; Entry++) {
      const UINT16 Type = RelocationKind(Block, Entry);
      const UINT64 Target = RelocationTarget(Block, Entry);
      if (Type == kRelocAbsolute) {
        continue;  // padding to a 32-bit boundary
      }
      if (Type != kRelocDir64) {
        return Refuse(LoadStatus::UnsupportedRelocationType, Type, kRelocDir64);
      }
      if (!Within(Target, 8, SizeOfImage)) {
        return Refuse(LoadStatus::RelocationOutsideImage, Target);
      }
      Write64(Image + Target, Read64(Image + Target) + Delta);
      Applied++;
    }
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
