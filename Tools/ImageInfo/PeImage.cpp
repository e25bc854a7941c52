#include "PeImage.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace keru::tools {

namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderPointer = 0x3C;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kOptionalHeaderFixedSize = 112;  // PE32+, up to NumberOfRvaAndSizes
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 18;
constexpr unsigned kMaxDirectories = 16;

std::string Hex(std::uint64_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Little-endian reads from a buffer whose bounds the caller has checked.
std::uint16_t Get16(const std::uint8_t *At) {
  return At[0] | At[1] << 8;
}
std::uint32_t Get32(const std::uint8_t *At) {
  return Get16(At) | static_cast<std::uint32_t>(Get16(At + 2)) << 16;
}
std::uint64_t Get64(const std::uint8_t *At) {
  return Get32(At) | static_cast<std::uint64_t>(Get32(At + 4)) << 32;
}

bool Fits(const std::vector<std::uint8_t> &Bytes, std::uint64_t Offset, std::uint64_t Size) {
  return Offset <= Bytes.size() && Size <= Bytes.size() - Offset;
}

ParseResult Fail(std::string Error) {
  return ParseResult{std::nullopt, std::move(Error)};
}

// The COFF string table follows the symbol table; it starts with its own size.
std::optional<std::string> StringTableEntry(const PeImage &Image, std::uint32_t Offset) {
  if (Image.SymbolTableOffset == 0) {
    return std::nullopt;
  }
  const std::uint64_t Table =
      Image.SymbolTableOffset + static_cast<std::uint64_t>(Image.SymbolCount) * kSymbolSize;
  if (!Fits(Image.Bytes, Table, 4)) {
    return std::nullopt;
  }
  const std::uint32_t TableSize = Get32(&Image.Bytes[Table]);
  if (Offset < 4 || Offset >= TableSize || !Fits(Image.Bytes, Table, TableSize)) {
    return std::nullopt;
  }
  const char *Start = reinterpret_cast<const char *>(&Image.Bytes[Table + Offset]);
  return std::string(Start, strnlen(Start, TableSize - Offset));
}

std::string ShortName(const std::uint8_t *Field) {
  const char *Start = reinterpret_cast<const char *>(Field);
  return std::string(Start, strnlen(Start, 8));
}

void ReadRelocations(PeImage &Image) {
  const DataDirectory Dir = Image.Dir(Directory::BaseRelocation);
  if (Dir.Rva == 0 && Dir.Size == 0) {
    return;
  }
  const auto Data = Image.Read(Dir.Rva, Dir.Size);
  if (!Data) {
    Image.RelocationError = "the base relocation directory (RVA " + Hex(Dir.Rva) + ", " +
                            std::to_string(Dir.Size) + " bytes) lies outside the sections";
    return;
  }
  std::size_t Offset = 0;
  while (Offset < Data->size()) {
    if (Data->size() - Offset < 8) {
      Image.RelocationError =
          "a base relocation block header at directory offset " + Hex(Offset) + " is cut off";
      return;
    }
    const std::uint32_t Page = Get32(&(*Data)[Offset]);
    const std::uint32_t BlockSize = Get32(&(*Data)[Offset + 4]);
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Data->size() - Offset) {
      Image.RelocationError = "the base relocation block at directory offset " + Hex(Offset) +
                              " has an impossible size " + std::to_string(BlockSize);
      return;
    }
    for (std::size_t Entry = Offset + 8; Entry + 2 <= Offset + BlockSize; Entry += 2) {
      const std::uint16_t Value = Get16(&(*Data)[Entry]);
      Image.Relocations.push_back({Page + (Value & 0xFFFu), static_cast<unsigned>(Value >> 12)});
    }
    ++Image.RelocationBlocks;
    Offset += BlockSize;
  }
}

void ReadSymbols(PeImage &Image) {
  if (Image.SymbolTableOffset == 0 || Image.SymbolCount == 0) {
    return;
  }
  if (!Fits(Image.Bytes, Image.SymbolTableOffset,
            static_cast<std::uint64_t>(Image.SymbolCount) * kSymbolSize)) {
    Image.SymbolError = "the symbol table runs past the end of the file";
    return;
  }
  for (std::uint32_t Index = 0; Index < Image.SymbolCount; ++Index) {
    const std::uint8_t *Entry = &Image.Bytes[Image.SymbolTableOffset + Index * kSymbolSize];
    Symbol Sym;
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
    Index += Aux;
  }
}

}  // namespace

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

std::optional<std::vector<std::uint8_t>> PeImage::Read(std::uint32_t Rva,
                                                       std::uint32_t Size) const {
  const Section *Sec = SectionAt(Rva);
  if (Sec == nullptr) {
    return std::nullopt;
  }
  const std::uint64_t Offset = Rva - Sec->VirtualAddress;
  const std::uint64_t Extent = std::max(Sec->VirtualSize, Sec->RawSize);
  if (Size > Extent - Offset) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> Out(Size, 0);
  if (Offset < Sec->RawSize && Size > 0) {
    const std::uint64_t FromFile = std::min<std::uint64_t>(Size, Sec->RawSize - Offset);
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
  const std::uint32_t PeOffset = Get32(&Bytes[kNewHeaderPointer]);
  if (!Fits(Bytes, PeOffset, 4 + kFileHeaderSize)) {
    return Fail("truncated: the PE header at " + Hex(PeOffset) +
                " lies past the end of the file (" + std::to_string(FileSize) + " bytes)");
  }
  if (std::memcmp(&Bytes[PeOffset], "PE\0\0", 4) != 0) {
    return Fail("not a PE image: no PE signature at " + Hex(PeOffset) +
                " (an MZ file of another kind)");
  }
  const std::uint8_t *File = &Bytes[PeOffset + 4];
  Image.Machine = Get16(File);
  const unsigned SectionCount = Get16(File + 2);
  Image.SymbolTableOffset = Get32(File + 8);
  Image.SymbolCount = Get32(File + 12);
  const unsigned OptionalSize = Get16(File + 16);
  Image.FileCharacteristics = Get16(File + 18);

  const std::size_t OptionalOffset = PeOffset + 4 + kFileHeaderSize;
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
  Image.EntryPoint = Get32(Optional + 16);
  Image.ImageBase = Get64(Optional + 24);
  Image.SectionAlignment = Get32(Optional + 32);
  Image.FileAlignment = Get32(Optional + 36);
  Image.SizeOfImage = Get32(Optional + 56);
  Image.SizeOfHeaders = Get32(Optional + 60);
  Image.Subsystem = Get16(Optional + 68);
  Image.DllCharacteristics = Get16(Optional + 70);
  const std::uint32_t DirectoryCount = std::min<std::uint64_t>(
      {Get32(Optional + 108), kMaxDirectories, (OptionalSize - kOptionalHeaderFixedSize) / 8});
  for (std::uint32_t Index = 0; Index < DirectoryCount; ++Index) {
    const std::uint8_t *Entry = Optional + kOptionalHeaderFixedSize + Index * 8;
    Image.Directories.push_back({Get32(Entry), Get32(Entry + 4)});
  }

  const std::size_t TableOffset = OptionalOffset + OptionalSize;
  if (!Fits(Bytes, TableOffset, SectionCount * kSectionHeaderSize)) {
    return Fail("truncated: the table of " + std::to_string(SectionCount) +
                " section headers ends at " + Hex(TableOffset + SectionCount * kSectionHeaderSize) +
                ", the file has " + std::to_string(FileSize) + " bytes");
  }
  Image.Bytes = std::move(Bytes);
  for (unsigned Index = 0; Index < SectionCount; ++Index) {
    const std::uint8_t *Header = &Image.Bytes[TableOffset + Index * kSectionHeaderSize];
    Section Sec;
    Sec.Name = ShortName(Header);
    if (Sec.Name.size() > 1 && Sec.Name[0] == '/') {
      // A long name: "/n" is an offset into the string table.
      if (auto Long = StringTableEntry(Image, std::strtoul(Sec.Name.c_str() + 1, nullptr, 10))) {
        Sec.Name = *Long;
      }
    }
    Sec.VirtualSize = Get32(Header + 8);
    Sec.VirtualAddress = Get32(Header + 12);
    Sec.RawSize = Get32(Header + 16);
    Sec.RawOffset = Get32(Header + 20);
    Sec.Characteristics = Get32(Header + 36);
    if (Sec.RawSize != 0 && !Fits(Image.Bytes, Sec.RawOffset, Sec.RawSize)) {
      return Fail("truncated: section " + Sec.Name + " needs file bytes " + Hex(Sec.RawOffset) +
                  " to " + Hex(static_cast<std::uint64_t>(Sec.RawOffset) + Sec.RawSize) +
                  ", the file has " + std::to_string(Image.Bytes.size()) + " bytes");
    }
    Image.Sections.push_back(std::move(Sec));
  }
  ReadRelocations(Image);
  ReadSymbols(Image);
  return ParseResult{std::move(Image), {}};
}

ParseResult ReadPeFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return Fail("cannot open the file");
  }
  std::vector<std::uint8_t> Bytes((std::istreambuf_iterator<char>(In)),
                                  std::istreambuf_iterator<char>());
  if (In.bad()) {
    return Fail("cannot read the file");
  }
  return ParsePeImage(std::move(Bytes));
}

}  // namespace keru::tools
