/*
 * Loads a PE32+ file into memory and turns its headers, sections, base relocations and symbols
 * into a PeImage. ReadPeFile fetches the bytes and ParsePeImage walks the headers in file order,
 * returning at the first one that does not fit. The buffer then moves into the image, sections are
 * built from it, and relocations follow, because they are read through the section list. Damage in
 * headers or sections gives no image, while damage in relocations or symbols is noted as text
 * inside an otherwise usable one. Later lookups by RVA find a section and copy bytes out of the
 * same buffer.
 */
#include "PeImage.h"

#include <Tools/PeFormat/PeFormat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace keru::tools {

namespace {

using pe::kDosHeaderSize;
using pe::kSectionHeaderSize;
using pe::kSymbolSize;
// The offset counts from the PE signature, so its 4 bytes come off to leave the COFF header alone.
constexpr std::size_t kFileHeaderSize = pe::kOptionalHeader - 4;
constexpr std::size_t kOptionalHeaderFixedSize = pe::kOptDirectories;  // up to NumberOfRvaAndSizes

std::string Hex(std::uint64_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Little-endian reads from a buffer whose bounds the caller has checked.
std::uint16_t Get16(const std::uint8_t *At) {
  return pe::Read16(At);
}
std::uint32_t Get32(const std::uint8_t *At) {
  return pe::Read32(At);
}
std::uint64_t Get64(const std::uint8_t *At) {
  return pe::Read64(At);
}

// Offset and Size are 64-bit so that callers can pass products of 32-bit header fields, but the
// caller has to widen before multiplying.
bool Fits(const std::vector<std::uint8_t> &Bytes, std::uint64_t Offset, std::uint64_t Size) {
  return pe::Within(Offset, Size, Bytes.size());
}

// An empty Image is what callers test for; the text only says why.
ParseResult Fail(std::string Error) {
  return ParseResult{std::nullopt, std::move(Error)};
}

// The COFF string table follows the symbol table; it starts with its own size.
std::optional<std::string> StringTableEntry(const PeImage &Image, std::uint32_t Offset) {
  // The string table is located through the symbol table, so without the one the other cannot be
  // found.
  if (Image.SymbolTableOffset == 0) {
    return std::nullopt;
  }
  // With a symbol table at 0x1000 and 10 symbols of 18 bytes, the string table starts at 0x10B4.
  // The cast comes before the product because 0x10000000 symbols would need 0x120000000 bytes,
  // more than 32 bits hold.
  const std::uint64_t Table =
      Image.SymbolTableOffset + static_cast<std::uint64_t>(Image.SymbolCount) * kSymbolSize;
  if (!Fits(Image.Bytes, Table, 4)) {
    return std::nullopt;
  }
  const std::uint32_t TableSize = Get32(&Image.Bytes[Table]);
  // Offsets count from the start of the table, size field included, so one below 4 would point
  // into the size itself.
  if (Offset < 4 || Offset >= TableSize || !Fits(Image.Bytes, Table, TableSize)) {
    return std::nullopt;
  }
  const char *Start = reinterpret_cast<const char *>(&Image.Bytes[Table + Offset]);
  // The length is capped at the end of the table, so a last string without a terminator does not
  // run on into other bytes.
  return std::string(Start, strnlen(Start, TableSize - Offset));
}

// A name that fills all eight bytes has no terminator, hence the cap. Section names and short
// symbol names share this layout.
std::string ShortName(const std::uint8_t *Field) {
  const char *Start = reinterpret_cast<const char *>(Field);
  return std::string(Start, strnlen(Start, 8));
}

// Needs Image.Sections filled, since the directory is fetched by RVA. On an error the entries of
// the blocks before it stay in Image.Relocations, so users must look at RelocationError first.
void ReadRelocations(PeImage &Image) {
  const DataDirectory Dir = Image.Dir(Directory::BaseRelocation);
  // An image without relocations is no error here; whether that is acceptable is for the form
  // check to say.
  if (Dir.Rva == 0 && Dir.Size == 0) {
    return;
  }
  // The directory is data of the file, so it cannot be larger than the file; a claim that it
  // is would only make the read below allocate what the header says.
  if (Dir.Size > Image.Bytes.size()) {
    Image.RelocationError = "the base relocation directory (RVA " + Hex(Dir.Rva) + ", " +
                            std::to_string(Dir.Size) + " bytes) is larger than the file";
    return;
  }
  const auto Data = Image.Read(Dir.Rva, Dir.Size);
  if (!Data) {
    Image.RelocationError = "the base relocation directory (RVA " + Hex(Dir.Rva) + ", " +
                            std::to_string(Dir.Size) + " bytes) lies outside the sections";
    return;
  }
  std::uint32_t Offset = 0;
  pe::RelocationBlock Block;
  // The next block is found by adding Block.Size, so the bad outcomes must return from the body
  // before that step runs.
  for (pe::BlockRead Read;
       (Read = pe::ReadRelocationBlock(Data->data(), static_cast<std::uint32_t>(Data->size()),
                                       Offset, &Block)) != pe::BlockRead::End;
       Offset += Block.Size) {
    if (Read == pe::BlockRead::Truncated) {
      Image.RelocationError =
          "a base relocation block header at directory offset " + Hex(Offset) + " is cut off";
      return;
    }
    if (Read == pe::BlockRead::BadSize) {
      Image.RelocationError = "the base relocation block at directory offset " + Hex(Offset) +
                              " has an impossible size " + std::to_string(Block.Size);
      return;
    }
    for (std::uint32_t Entry = 0; Entry < Block.EntryCount; ++Entry) {
      Image.Relocations.push_back({static_cast<std::uint32_t>(pe::RelocationTarget(Block, Entry)),
                                   pe::RelocationKind(Block, Entry)});
    }
    ++Image.RelocationBlocks;
  }
}

// Image.Symbols leaves out auxiliary records, so a position in it is not the symbol's index in the
// COFF table.
void ReadSymbols(PeImage &Image) {
  if (Image.SymbolTableOffset == 0 || Image.SymbolCount == 0) {
    return;
  }
  // One check covers the whole table, so the reads in the loop need none of their own.
  if (!Fits(Image.Bytes, Image.SymbolTableOffset,
            static_cast<std::uint64_t>(Image.SymbolCount) * kSymbolSize)) {
    Image.SymbolError = "the symbol table runs past the end of the file";
    return;
  }
  for (std::uint32_t Index = 0; Index < Image.SymbolCount; ++Index) {
    const std::uint8_t *Entry = &Image.Bytes[Image.SymbolTableOffset + Index * kSymbolSize];
    Symbol Sym;
    // Four zero bytes mark a long name, with its string table offset in the next four; otherwise
    // the eight bytes are the name. A long name that cannot be found becomes empty and the symbol
    // is kept.
    if (Get32(Entry) == 0) {
      Sym.Name = StringTableEntry(Image, Get32(Entry + 4)).value_or("");
    } else {
      Sym.Name = ShortName(Entry);
    }
    Sym.Value = Get32(Entry + 8);
    Sym.SectionNumber = static_cast<std::int16_t>(Get16(Entry + 12));
    Sym.Type = Get16(Entry + 14);
    Sym.StorageClass = Entry[16];
    const unsigned Aux = Entry[17];
    Image.Symbols.push_back(std::move(Sym));
    // Auxiliary records follow their symbol and have another layout, so they must not be read as
    // symbols. A symbol at index 4 with two of them moves Index to 6, and the loop's own step then
    // goes to 7.
    Index += Aux;
  }
}

}  // namespace

// The first match in table order wins, which matters if a damaged file has overlapping sections.
const Section *PeImage::SectionAt(std::uint32_t Rva) const {
  for (const Section &Sec : Sections) {
    if (Sec.Contains(Rva)) {
      return &Sec;
    }
  }
  return nullptr;
}

const Section *PeImage::SectionNamed(const std::string &Name) const {
  for (const Section &Sec : Sections) {
    if (Sec.Name == Name) {
      return &Sec;
    }
  }
  return nullptr;
}

// The result is a copy, padded with zeros past the raw data. For a section at 0x1000 with 0x200
// raw and 0x300 virtual bytes, reading 16 bytes at 0x11F8 takes 8 from the file and leaves 8 zero.
std::optional<std::vector<std::uint8_t>> PeImage::Read(std::uint32_t Rva,
                                                       std::uint32_t Size) const {
  const Section *Sec = SectionAt(Rva);
  if (Sec == nullptr) {
    return std::nullopt;
  }
  const std::uint64_t Offset = Rva - Sec->VirtualAddress;
  // This is the same extent that Section::Contains uses, so Offset is below it and the subtraction
  // that follows cannot go under zero.
  const std::uint64_t Extent = std::max(Sec->VirtualSize, Sec->RawSize);
  if (Size > Extent - Offset) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> Out(Size, 0);
  if (Offset < Sec->RawSize && Size > 0) {
    const std::uint64_t FromFile = std::min<std::uint64_t>(Size, Sec->RawSize - Offset);
    // No check against the file size is needed here, because ParsePeImage refuses a section whose
    // raw data runs past the end of the file.
    std::memcpy(Out.data(), &Bytes[Sec->RawOffset + Offset], FromFile);
  }
  return Out;
}

std::optional<std::uint64_t> PeImage::Read64(std::uint32_t Rva) const {
  const auto Data = Read(Rva, 8);
  return Data ? std::optional(Get64(Data->data())) : std::nullopt;
}

std::optional<std::uint32_t> PeImage::Read32(std::uint32_t Rva) const {
  const auto Data = Read(Rva, 4);
  return Data ? std::optional(Get32(Data->data())) : std::nullopt;
}

// Each size check comes before the reads that depend on it, so the steps cannot be reordered
// freely. Taking Bytes by value lets a caller hand over its buffer without a copy.
ParseResult ParsePeImage(std::vector<std::uint8_t> Bytes) {
  PeImage Image;
  const std::size_t FileSize = Bytes.size();
  if (FileSize < 2 || Bytes[0] != 'M' || Bytes[1] != 'Z') {
    return Fail(FileSize < 2 ? "not a PE image: the file is empty or has a single byte"
                             : "not a PE image: no MZ signature at the start");
  }
  if (FileSize < kDosHeaderSize) {
    return Fail("truncated: " + std::to_string(FileSize) +
                " bytes, too short for the 64-byte DOS header");
  }
  const std::uint32_t PeOffset = Get32(&Bytes[pe::kDosNewHeader]);
  // This covers the signature and the COFF header together, so the reads through Pe below need no
  // further checks.
  if (!Fits(Bytes, PeOffset, 4 + kFileHeaderSize)) {
    return Fail("truncated: the PE header at " + Hex(PeOffset) +
                " lies past the end of the file (" + std::to_string(FileSize) + " bytes)");
  }
  if (std::memcmp(&Bytes[PeOffset], "PE\0\0", 4) != 0) {
    return Fail("not a PE image: no PE signature at " + Hex(PeOffset) +
                " (an MZ file of another kind)");
  }
  const std::uint8_t *Pe = &Bytes[PeOffset];
  Image.Machine = Get16(Pe + pe::kCoffMachine);
  const unsigned SectionCount = Get16(Pe + pe::kCoffSectionCount);
  Image.SymbolTableOffset = Get32(Pe + pe::kCoffSymbolTable);
  Image.SymbolCount = Get32(Pe + pe::kCoffSymbolCount);
  const unsigned OptionalSize = Get16(Pe + pe::kCoffOptionalSize);
  Image.FileCharacteristics = Get16(Pe + pe::kCoffCharacteristics);

  const std::size_t OptionalOffset = PeOffset + 4 + kFileHeaderSize;
  // Only the two bytes of the magic are required at first. A 32-bit image, whose fixed part is
  // shorter, is thus named as such and not reported as too small.
  if (OptionalSize < 2 || !Fits(Bytes, OptionalOffset, 2)) {
    return Fail("not a PE32+ image: no optional header (an object file, not an executable image)");
  }
  Image.Magic = Get16(&Bytes[OptionalOffset]);
  if (Image.Magic == kPe32Magic) {
    return Fail("not a PE32+ image: a PE32 (32-bit) image, optional header magic 0x10B");
  }
  if (Image.Magic != kPe32PlusMagic) {
    return Fail("not a PE32+ image: unknown optional header magic " + Hex(Image.Magic));
  }
  if (OptionalSize < kOptionalHeaderFixedSize) {
    return Fail("not a PE32+ image: the optional header has " + std::to_string(OptionalSize) +
                " bytes, fewer than the " + std::to_string(kOptionalHeaderFixedSize) +
                " of its fixed part");
  }
  if (!Fits(Bytes, OptionalOffset, OptionalSize)) {
    return Fail("truncated: the optional header needs bytes up to " +
                Hex(OptionalOffset + OptionalSize) + ", the file has " + std::to_string(FileSize));
  }
  const std::uint8_t *Optional = &Bytes[OptionalOffset];
  Image.EntryPoint = Get32(Optional + pe::kOptEntry);
  Image.ImageBase = Get64(Optional + pe::kOptImageBase);
  Image.SectionAlignment = Get32(Optional + pe::kOptSectionAlignment);
  Image.FileAlignment = Get32(Optional + pe::kOptFileAlignment);
  Image.SizeOfImage = Get32(Optional + pe::kOptSizeOfImage);
  Image.SizeOfHeaders = Get32(Optional + pe::kOptSizeOfHeaders);
  Image.Subsystem = Get16(Optional + pe::kOptSubsystem);
  Image.DllCharacteristics = Get16(Optional + pe::kOptDllCharacteristics);
  // The count is the least of what the header claims, what the format allows and what the optional
  // header has room for. With 240 bytes, of which 112 are fixed, there is room for (240 - 112) / 8
  // = 16 entries, however many are claimed.
  const std::uint32_t DirectoryCount =
      std::min<std::uint64_t>({Get32(Optional + pe::kOptRvaCount), pe::kMaxDirectories,
                               (OptionalSize - kOptionalHeaderFixedSize) / pe::kDirectorySize});
  for (std::uint32_t Index = 0; Index < DirectoryCount; ++Index) {
    const std::uint8_t *Entry = Optional + kOptionalHeaderFixedSize + Index * pe::kDirectorySize;
    Image.Directories.push_back({Get32(Entry), Get32(Entry + 4)});
  }

  // The section table is placed by the stated size of the optional header, not by the number of
  // directories read.
  const std::size_t TableOffset = OptionalOffset + OptionalSize;
  if (!Fits(Bytes, TableOffset, SectionCount * kSectionHeaderSize)) {
    return Fail("truncated: the table of " + std::to_string(SectionCount) +
                " section headers ends at " + Hex(TableOffset + SectionCount * kSectionHeaderSize) +
                ", the file has " + std::to_string(FileSize) + " bytes");
  }
  // From here on the buffer is Image.Bytes, which StringTableEntry and Read use, so the move has
  // to come before the section loop. Bytes must not be read after it.
  Image.Bytes = std::move(Bytes);
  for (unsigned Index = 0; Index < SectionCount; ++Index) {
    const pe::SectionHeader Header =
        pe::ReadSectionHeader(&Image.Bytes[TableOffset + Index * kSectionHeaderSize]);
    Section Sec;
    Sec.Name = ShortName(reinterpret_cast<const std::uint8_t *>(Header.Name));
    // A name of "/4" means the string at offset 4, the first in the table. If the lookup fails,
    // the name stays as "/4".
    if (Sec.Name.size() > 1 && Sec.Name[0] == '/') {
      // A long name: "/n" is an offset into the string table.
      if (auto Long = StringTableEntry(Image, std::strtoul(Sec.Name.c_str() + 1, nullptr, 10))) {
        Sec.Name = *Long;
      }
    }
    Sec.VirtualSize = Header.VirtualSize;
    Sec.VirtualAddress = Header.VirtualAddress;
    Sec.RawSize = Header.RawSize;
    Sec.RawOffset = Header.RawOffset;
    Sec.Characteristics = Header.Characteristics;
    // A section with no raw data takes nothing from the file, so its offset is not checked.
    if (Sec.RawSize != 0 && !Fits(Image.Bytes, Sec.RawOffset, Sec.RawSize)) {
      return Fail("truncated: section " + Sec.Name + " needs file bytes " + Hex(Sec.RawOffset) +
                  " to " + Hex(static_cast<std::uint64_t>(Sec.RawOffset) + Sec.RawSize) +
                  ", the file has " + std::to_string(Image.Bytes.size()) + " bytes");
    }
    Image.Sections.push_back(std::move(Sec));
  }
  // Neither call can fail the parse; each leaves its error text in the image.
  ReadRelocations(Image);
  ReadSymbols(Image);
  return ParseResult{std::move(Image), {}};
}

ParseResult ReadPeFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return Fail("cannot open the file");
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> Bytes((std::istreambuf_iterator<char>(In)),
                                  std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set this state, so only a real read error is reported;
  // an empty file goes on to ParsePeImage, which refuses it.
  if (In.bad()) {
    return Fail("cannot read the file");
  }
  return ParsePeImage(std::move(Bytes));
}

}  // namespace keru::tools
