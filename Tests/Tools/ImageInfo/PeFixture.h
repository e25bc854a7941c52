// A small PE32+ image with the form of a KERU PEI module, built byte by byte, for tests that
// damage one field at a time.
//
//   headers  0x000  DOS header, PE header at 0x40, optional header, three section headers
//   .text    0x1C0  a RET at the entry point, a GUID at 0x1E0, a PPI record at 0x1F0 (one
//                   function pointer)
//   .data    0x240  a PPI descriptor {0x80000010, GUID pointer, PPI pointer}
//   .reloc   0x280  one block: DIR64 at 0x1F0, 0x248 and 0x250, one ABSOLUTE padding entry
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace keru::test {

struct PeFixture {
  static constexpr std::uint64_t kImageBase = 0x140000000;
  static constexpr std::size_t kPeHeader = 0x40;
  static constexpr std::size_t kFileHeader = kPeHeader + 4;
  static constexpr std::size_t kOptionalHeader = kFileHeader + 20;
  static constexpr std::size_t kSectionTable = kOptionalHeader + 240;
  static constexpr std::size_t kText = 0x1C0;
  static constexpr std::size_t kGuid = 0x1E0;
  static constexpr std::size_t kPpiRecord = 0x1F0;
  static constexpr std::size_t kData = 0x240;
  static constexpr std::size_t kReloc = 0x280;
  static constexpr std::size_t kEnd = 0x2C0;
  // {0065D394-9951-4144-82A3-0AFC8579C251}, the report status code handler PPI.
  static constexpr std::uint8_t kPpiGuid[16] = {0x94, 0xD3, 0x65, 0x00, 0x51, 0x99, 0x44, 0x41,
                                                0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51};

  // Field offsets for tests that change one of them.
  static constexpr std::size_t kMachine = kFileHeader + 0;
  static constexpr std::size_t kSymbolPointer = kFileHeader + 8;
  static constexpr std::size_t kMagic = kOptionalHeader + 0;
  static constexpr std::size_t kEntryPoint = kOptionalHeader + 16;
  static constexpr std::size_t kSectionAlignment = kOptionalHeader + 32;
  static constexpr std::size_t kSubsystem = kOptionalHeader + 68;
  static constexpr std::size_t kDllCharacteristics = kOptionalHeader + 70;
  static std::size_t DirectoryEntry(unsigned Index) { return kOptionalHeader + 112 + Index * 8; }
  static std::size_t SectionHeader(unsigned Index) { return kSectionTable + Index * 40; }

  std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(kEnd, 0);

  PeFixture() {
    Put(0, 'M', 1);
    Put(1, 'Z', 1);
    Put(0x3C, kPeHeader, 4);
    std::memcpy(&Bytes[kPeHeader], "PE\0\0", 4);
    Put(kMachine, 0x8664, 2);
    Put(kFileHeader + 2, 3, 2);      // sections
    Put(kFileHeader + 16, 240, 2);   // optional header size
    Put(kFileHeader + 18, 0x22, 2);  // executable, large address aware

    Put(kMagic, 0x20B, 2);
    Put(kEntryPoint, kText, 4);
    Put(kOptionalHeader + 24, kImageBase, 8);
    Put(kSectionAlignment, 64, 4);
    Put(kOptionalHeader + 36, 64, 4);     // file alignment
    Put(kOptionalHeader + 56, kEnd, 4);   // size of image
    Put(kOptionalHeader + 60, kText, 4);  // size of headers
    Put(kSubsystem, 11, 2);
    Put(kDllCharacteristics, 0x0040, 2);  // dynamic base
    Put(kOptionalHeader + 108, 16, 4);
    Put(DirectoryEntry(5), kReloc, 4);
    Put(DirectoryEntry(5) + 4, 16, 4);

    AddSection(0, ".text", kText, 0x80, 0x60000020);
    AddSection(1, ".data", kData, 0x40, 0xC0000040);
    AddSection(2, ".reloc", kReloc, 0x40, 0x42000040);
    Put(SectionHeader(2) + 8, 16, 4);  // the block's own size

    Bytes[kText] = 0xC3;
    std::memcpy(&Bytes[kGuid], kPpiGuid, 16);
    Put(kPpiRecord, kImageBase + kText, 8);
    Put(kData, 0x80000010, 4);
    Put(kData + 8, kImageBase + kGuid, 8);
    Put(kData + 16, kImageBase + kPpiRecord, 8);

    Put(kReloc, 0, 4);  // page 0
    Put(kReloc + 4, 16, 4);
    Put(kReloc + 8, 0xA000 | kPpiRecord, 2);
    Put(kReloc + 10, 0xA000 | (kData + 8), 2);
    Put(kReloc + 12, 0xA000 | (kData + 16), 2);
    Put(kReloc + 14, 0, 2);
  }

  struct FixtureSymbol {
    std::string Name;
    std::uint32_t Value;
    std::int16_t Section;  // 1-based
    bool Function;
  };

  // Appends a COFF symbol table (with its string table for long names), as a debug twin has.
  void AddSymbols(const std::vector<FixtureSymbol> &Symbols) {
    const std::size_t Table = Bytes.size();
    std::string Strings;
    for (const FixtureSymbol &Sym : Symbols) {
      std::vector<std::uint8_t> Entry(18, 0);
      if (Sym.Name.size() <= 8) {
        std::memcpy(Entry.data(), Sym.Name.data(), Sym.Name.size());
      } else {
        const std::uint32_t Offset = 4 + static_cast<std::uint32_t>(Strings.size());
        std::memcpy(&Entry[4], &Offset, 4);
        Strings += Sym.Name + '\0';
      }
      std::memcpy(&Entry[8], &Sym.Value, 4);
      std::memcpy(&Entry[12], &Sym.Section, 2);
      Entry[14] = Sym.Function ? 0x20 : 0;
      Entry[16] = 2;  // external
      Bytes.insert(Bytes.end(), Entry.begin(), Entry.end());
    }
    const std::uint32_t StringsSize = 4 + static_cast<std::uint32_t>(Strings.size());
    Bytes.insert(Bytes.end(), reinterpret_cast<const std::uint8_t *>(&StringsSize),
                 reinterpret_cast<const std::uint8_t *>(&StringsSize) + 4);
    Bytes.insert(Bytes.end(), Strings.begin(), Strings.end());
    Put(kSymbolPointer, Table, 4);
    Put(kSymbolPointer + 4, Symbols.size(), 4);
  }

  // Moves every section (and the entry point) in memory by By bytes, as the extra headers
  // of a debug twin do; the file layout stays.
  void MoveSections(std::uint32_t By) {
    for (unsigned Index = 0; Index < 3; ++Index) {
      Put(SectionHeader(Index) + 12, Get32(SectionHeader(Index) + 12) + By, 4);
    }
    Put(kEntryPoint, Get32(kEntryPoint) + By, 4);
    Put(kOptionalHeader + 56, Get32(kOptionalHeader + 56) + By, 4);
    Put(DirectoryEntry(5), Get32(DirectoryEntry(5)) + By, 4);
  }

  std::uint32_t Get32(std::size_t Offset) const {
    std::uint32_t Value;
    std::memcpy(&Value, &Bytes[Offset], 4);
    return Value;
  }

  void Put(std::size_t Offset, std::uint64_t Value, unsigned Size) {
    for (unsigned Index = 0; Index < Size; ++Index) {
      Bytes[Offset + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
    }
  }

  void AddSection(unsigned Index, const char *Name, std::size_t At, std::size_t Size,
                  std::uint32_t Flags) {
    const std::size_t Header = SectionHeader(Index);
    std::memcpy(&Bytes[Header], Name, std::strlen(Name));
    Put(Header + 8, Size, 4);   // virtual size
    Put(Header + 12, At, 4);    // RVA
    Put(Header + 16, Size, 4);  // raw size
    Put(Header + 20, At, 4);    // raw offset
    Put(Header + 36, Flags, 4);
  }
};

}  // namespace keru::test
