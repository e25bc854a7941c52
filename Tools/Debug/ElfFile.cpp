/*
 * Builds an ELF64 file in memory, from front to back: room for the file header, section contents,
 * symbols, symbol names, section names, and then the section header table. Each section's header
 * is filled in as its bytes are appended, so the table can be written only after all contents are
 * in place. The file header needs the table's offset and is therefore made last and copied into
 * the room kept for it. Section indices follow the order of Headers: null, the caller's sections,
 * .symtab, .strtab, .shstrtab.
 */
#include "ElfFile.h"

#include <algorithm>

namespace keru::tools {

namespace {

constexpr std::uint32_t kSymtab = 2;
constexpr std::uint32_t kStrtab = 3;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSectionHeaderSize = 64;
// Must equal what the symbol loop writes: 4 + 1 + 1 + 2 + 8 + 8. The section header size likewise
// matches its ten fields.
constexpr std::size_t kSymbolSize = 24;

class Out {
 public:
  // Writes the low Size bytes, lowest first, and drops the rest: 62 in two bytes is 3E 00.
  void Put(std::uint64_t Value, unsigned Size) {
    for (unsigned Index = 0; Index < Size; ++Index) {
      Data.push_back(static_cast<std::uint8_t>(Value >> (8 * Index)));
    }
  }
  void Align(std::size_t To) {
    while (Data.size() % To != 0)
      Data.push_back(0);
  }
  std::vector<std::uint8_t> Data;
};

class StringTable {
 public:
  // Offset 0 must hold an empty string, which is what Add returns for an empty name.
  StringTable() { Data.push_back(0); }
  // Returns the offset of the text. In a new table "ab" goes to 1 and the next name to 4, after
  // the terminating zero. Repeated names are stored again.
  std::uint32_t Add(const std::string &Text) {
    if (Text.empty()) {
      return 0;
    }
    const auto At = static_cast<std::uint32_t>(Data.size());
    Data.insert(Data.end(), Text.begin(), Text.end());
    Data.push_back(0);
    return At;
  }
  std::vector<std::uint8_t> Data;
};

struct Header {
  std::uint32_t Name = 0;
  std::uint32_t Type = 0;
  std::uint64_t Flags = 0;
  std::uint64_t Address = 0;
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint32_t Link = 0;
  std::uint32_t Info = 0;
  std::uint64_t Alignment = 1;
  std::uint64_t EntrySize = 0;
};

}  // namespace

std::vector<std::uint8_t> WriteElf(const std::vector<ElfSection> &Sections,
                                   const std::vector<ElfSymbol> &Symbols) {
  StringTable SectionNames;
  StringTable SymbolNames;
  Out File;
  File.Data.resize(kHeaderSize);

  // With index 0 taken, the caller's sections start at 1, so ElfSymbol::Section can be written
  // unchanged.
  std::vector<Header> Headers(1);  // the null section
  for (const ElfSection &Section : Sections) {
    Header H;
    H.Name = SectionNames.Add(Section.Name);
    H.Type = Section.Type;
    H.Flags = Section.Flags;
    H.Address = Section.Address;
    H.Alignment = (Section.Flags & kElfAlloc) != 0 ? 16 : 1;
    if (Section.Type == kElfNobits) {
      // The section gets an offset but adds no bytes to the file; its size comes from the caller
      // because Contents is not used.
      H.Offset = File.Data.size();
      H.Size = Section.Size;
    } else {
      H.Offset = File.Data.size();
      H.Size = Section.Contents.size();
      File.Data.insert(File.Data.end(), Section.Contents.begin(), Section.Contents.end());
    }
    Headers.push_back(H);
  }

  // Locals come first in a symbol table; Info names the first global.
  std::vector<const ElfSymbol *> Ordered;
  for (const ElfSymbol &Symbol : Symbols)
    Ordered.push_back(&Symbol);
  // The stable version keeps the caller's order within the locals and within the globals.
  std::stable_partition(Ordered.begin(), Ordered.end(),
                        [](const ElfSymbol *Symbol) { return !Symbol->Global; });
  File.Align(8);
  Header Symtab;
  Symtab.Name = SectionNames.Add(".symtab");
  Symtab.Type = kSymtab;
  Symtab.Offset = File.Data.size();
  Symtab.Alignment = 8;
  Symtab.EntrySize = kSymbolSize;
  // Headers.size() is the index that .symtab itself is about to get. With five sections from the
  // caller that is 6, and .strtab is 7, so nothing may be pushed between the two.
  Symtab.Link = static_cast<std::uint32_t>(Headers.size() + 1);  // .strtab follows
  File.Data.resize(File.Data.size() + kSymbolSize, 0);           // the null symbol
  std::uint32_t Index = 1;
  // One past the last symbol is right when there are no globals, and it also marks "not found yet"
  // for the loop. With two locals and three globals it starts as 6 and becomes 3 at the first
  // global.
  Symtab.Info = static_cast<std::uint32_t>(Ordered.size() + 1);
  for (const ElfSymbol *Symbol : Ordered) {
    if (Symbol->Global && Symtab.Info == Ordered.size() + 1) {
      Symtab.Info = Index;
    }
    File.Put(SymbolNames.Add(Symbol->Name), 4);
    // Binding is in the high four bits and type in the low four: a global function is 0x12, a
    // local data object 0x01.
    File.Put((Symbol->Global ? 1u : 0u) << 4 | (Symbol->Function ? 2u : 1u), 1);
    File.Put(0, 1);
    File.Put(Symbol->Section, 2);
    File.Put(Symbol->Value, 8);
    File.Put(Symbol->Size, 8);
    ++Index;
  }
  Symtab.Size = File.Data.size() - Symtab.Offset;
  Headers.push_back(Symtab);

  Header Strtab;
  Strtab.Name = SectionNames.Add(".strtab");
  Strtab.Type = kStrtab;
  Strtab.Offset = File.Data.size();
  Strtab.Size = SymbolNames.Data.size();
  File.Data.insert(File.Data.end(), SymbolNames.Data.begin(), SymbolNames.Data.end());
  Headers.push_back(Strtab);

  Header Shstrtab;
  // The table's own name must be added before its size is taken and its bytes are copied, or the
  // name would be cut off.
  Shstrtab.Name = SectionNames.Add(".shstrtab");
  Shstrtab.Type = kStrtab;
  Shstrtab.Offset = File.Data.size();
  Shstrtab.Size = SectionNames.Data.size();
  File.Data.insert(File.Data.end(), SectionNames.Data.begin(), SectionNames.Data.end());
  Headers.push_back(Shstrtab);

  File.Align(8);
  // Taken after the alignment, so the header table starts at a multiple of 8.
  const std::uint64_t SectionTable = File.Data.size();
  for (const Header &H : Headers) {
    File.Put(H.Name, 4);
    File.Put(H.Type, 4);
    File.Put(H.Flags, 8);
    File.Put(H.Address, 8);
    File.Put(H.Offset, 8);
    File.Put(H.Size, 8);
    File.Put(H.Link, 4);
    File.Put(H.Info, 4);
    File.Put(H.Alignment, 8);
    File.Put(H.EntrySize, 8);
  }

  Out Ident;
  const std::uint8_t Magic[] = {
      0x7F, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */, 1 /* version */,
      0 /* System V */};
  Ident.Data.assign(Magic, Magic + sizeof Magic);
  Ident.Data.resize(16, 0);
  Ident.Put(2, 2);   // ET_EXEC
  Ident.Put(62, 2);  // EM_X86_64
  Ident.Put(1, 4);
  Ident.Put(0, 8);  // entry
  Ident.Put(0, 8);  // no program headers
  Ident.Put(SectionTable, 8);
  Ident.Put(0, 4);
  Ident.Put(kHeaderSize, 2);
  Ident.Put(0, 2);
  Ident.Put(0, 2);
  Ident.Put(kSectionHeaderSize, 2);
  Ident.Put(Headers.size(), 2);
  Ident.Put(Headers.size() - 1, 2);  // .shstrtab is last
  // The fields add up to exactly the 64 bytes reserved at the start, so no section contents are
  // overwritten.
  std::copy(Ident.Data.begin(), Ident.Data.end(), File.Data.begin());
  return File.Data;
}

}  // namespace keru::tools
