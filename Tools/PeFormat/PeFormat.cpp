// Section headers and base relocation blocks of a PE32+ file.
#include "PeFormat.h"

namespace keru::pe {

// Decodes section headers and relocation blocks from raw bytes, keeping no state between calls.
// ReadSectionHeader relies on its caller for 40 readable bytes, while ReadRelocationBlock checks
// each block against the directory size and leaves the entries in place, so the directory must
// outlive the block.
SectionHeader ReadSectionHeader(const UINT8 *Header) {
  SectionHeader Section;
  for (UINTN Index = 0; Index < sizeof(Section.Name); ++Index) {
    Section.Name[Index] = static_cast<CHAR8>(Header[Index]);
  }
  Section.VirtualSize = Read32(Header + 8);
  Section.VirtualAddress = Read32(Header + 12);
  Section.RawSize = Read32(Header + 16);
  Section.RawOffset = Read32(Header + 20);
  Section.Characteristics = Read32(Header + 36);
  return Section;
}

BlockRead ReadRelocationBlock(const UINT8 *Directory, UINT32 Size, UINT32 Offset,
                              RelocationBlock *Block) {
  if (Offset >= Size) {
    return BlockRead::End;
  }
  if (Size - Offset < 8) {
    return BlockRead::Truncated;
  }
  const UINT8 *Header = Directory + Offset;
  const UINT32 BlockSize = Read32(Header + 4);
  Block->Size = BlockSize;
  // A minimum of 8 keeps the entry count from wrapping and moves a caller's walk forward; a size
  // of 12 means 2 entries.
  if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Size - Offset) {
    return BlockRead::BadSize;
  }
  Block->PageRva = Read32(Header);
  Block->Entries = Header + 8;
  Block->EntryCount = (BlockSize - 8) / 2;
  return BlockRead::Block;
}

}  // namespace keru::pe
