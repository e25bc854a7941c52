// The PE32+ layout (Microsoft PE/COFF format) and the reads that both PE readers of
// this tree share: the test core's loader (Platform/Core/Images/PeLoader.cpp) and the image reader
// behind ./keru info (Tools/ImageInfo/PeImage.cpp). Each reader keeps its own checks and
// messages; field offsets, little-endian reads, bounds arithmetic, section headers and the
// walk over base relocation blocks are written once, here. Freestanding: the test core
// compiles it as it is.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::pe {

// DOS header: "MZ", and at 0x3C the file offset of the PE signature.
inline constexpr UINTN kDosHeaderSize = 0x40;
inline constexpr UINTN kDosNewHeader = 0x3C;
inline constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"

// COFF file header fields, as offsets from the PE signature; the optional header follows.
inline constexpr UINTN kCoffMachine = 4;
inline constexpr UINTN kCoffSectionCount = 6;
inline constexpr UINTN kCoffSymbolTable = 12;
inline constexpr UINTN kCoffSymbolCount = 16;
inline constexpr UINTN kCoffOptionalSize = 20;
inline constexpr UINTN kCoffCharacteristics = 22;
inline constexpr UINTN kOptionalHeader = 24;

// PE32+ optional header fields, as offsets from its start; the data directories (8 bytes
// each) follow its fixed part.
inline constexpr UINTN kOptMagic = 0;
inline constexpr UINTN kOptEntry = 16;
inline constexpr UINTN kOptImageBase = 24;
inline constexpr UINTN kOptSectionAlignment = 32;
inline constexpr UINTN kOptFileAlignment = 36;
inline constexpr UINTN kOptSizeOfImage = 56;
inline constexpr UINTN kOptSizeOfHeaders = 60;
inline constexpr UINTN kOptSubsystem = 68;
inline constexpr UINTN kOptDllCharacteristics = 70;
inline constexpr UINTN kOptRvaCount = 108;
inline constexpr UINTN kOptDirectories = 112;
inline constexpr UINTN kDirectorySize = 8;
inline constexpr UINTN kMaxDirectories = 16;
inline constexpr UINTN kBaseRelocationDirectory = 5;

inline constexpr UINTN kSectionHeaderSize = 40;
inline constexpr UINTN kSymbolSize = 18;

inline constexpr UINT16 kMachineX64 = 0x8664;
inline constexpr UINT16 kPe32Magic = 0x10B;
inline constexpr UINT16 kPe32PlusMagic = 0x20B;
inline constexpr UINT16 kSubsystemEfiBootServiceDriver = 11;
inline constexpr UINT16 kFileRelocsStripped = 0x0001;
inline constexpr UINT16 kFileExecutable = 0x0002;
inline constexpr UINT32 kSectionCode = 0x00000020;
inline constexpr UINT32 kSectionExecute = 0x20000000;

// Base relocation kinds (the high four bits of each 16-bit entry).
inline constexpr UINT16 kRelocAbsolute = 0;
inline constexpr UINT16 kRelocHighLow = 3;
inline constexpr UINT16 kRelocDir64 = 10;

// Little-endian reads byte by byte: a file may sit at any alignment. The caller has checked
// the bounds.
inline UINT16 Read16(const UINT8 *At) {
  return static_cast<UINT16>(At[0] | At[1] << 8);
}
inline UINT32 Read32(const UINT8 *At) {
  return static_cast<UINT32>(Read16(At)) | static_cast<UINT32>(Read16(At + 2)) << 16;
}
inline UINT64 Read64(const UINT8 *At) {
  return static_cast<UINT64>(Read32(At)) | static_cast<UINT64>(Read32(At + 4)) << 32;
}

// True when [Offset, Offset + Length) lies inside [0, Limit), without overflow.
constexpr bool Within(UINT64 Offset, UINT64 Length, UINT64 Limit) {
  return Offset <= Limit && Length <= Limit - Offset;
}

// One entry of the section table. Name is the 8-byte field, not always NUL-terminated.
struct SectionHeader {
  CHAR8 Name[8];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 RawSize;
  UINT32 RawOffset;
  UINT32 Characteristics;
};

// Decodes the 40 bytes at Header.
SectionHeader ReadSectionHeader(const UINT8 *Header);

// One block of the base relocation directory: a page RVA, then 16-bit entries.
struct RelocationBlock {
  UINT32 PageRva;
  UINT32 Size;  // of the whole block, header included
  const UINT8 *Entries;
  UINT32 EntryCount;
};

enum class BlockRead { Block, End, Truncated, BadSize };

// Reads the block at Offset of the Size-byte directory at Directory. End when Offset has
// reached Size; Truncated when fewer than the 8 header bytes are left; BadSize when the
// block's size (still stored in Block->Size) is below 8, odd, or runs past the directory.
// The next block starts at Offset + Block->Size.
BlockRead ReadRelocationBlock(const UINT8 *Directory, UINT32 Size, UINT32 Offset,
                              RelocationBlock *Block);

// The kind and target RVA of entry Index of Block.
inline UINT16 RelocationKind(const RelocationBlock &Block, UINT32 Index) {
  return static_cast<UINT16>(Read16(Block.Entries + 2 * Index) >> 12);
}
inline UINT64 RelocationTarget(const RelocationBlock &Block, UINT32 Index) {
  return static_cast<UINT64>(Block.PageRva) + (Read16(Block.Entries + 2 * Index) & 0xFFF);
}

}  // namespace keru::pe
