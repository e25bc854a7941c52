// A read-only view of a PE32+ file: headers, sections, base relocations and, in the debug
// twins, the COFF symbol table. Every offset read from the file is checked against its size,
// so a damaged or foreign file gives an error text instead of a crash.
#pragma once

#include <Tools/PeFormat/PeFormat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keru::tools {

// PE/COFF numbers: the tree's one PE32+ layout (Tools/PeFormat/PeFormat.h), and the section
// flags that only this reader names.
using pe::kMachineX64;
using pe::kPe32Magic;
using pe::kPe32PlusMagic;
using pe::kSubsystemEfiBootServiceDriver;

using pe::kFileRelocsStripped;
inline constexpr std::uint16_t kDllDynamicBase = 0x0040;

inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionInitializedData = 0x00000040;
inline constexpr std::uint32_t kSectionUninitializedData = 0x00000080;
inline constexpr std::uint32_t kSectionDiscardable = 0x02000000;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

// Data directory slots.
enum class Directory : unsigned {
  Export = 0,
  Import = 1,
  Resource = 2,
  Exception = 3,
  Certificate = 4,
  BaseRelocation = 5,
  Debug = 6,
  Tls = 9,
  LoadConfig = 10,
  BoundImport = 11,
  ImportAddressTable = 12,
  DelayImport = 13,
  ClrRuntime = 14,
};

// Base relocation kinds (the high four bits of each entry).
inline constexpr unsigned kRelocAbsolute = pe::kRelocAbsolute;
inline constexpr unsigned kRelocHighLow = pe::kRelocHighLow;
inline constexpr unsigned kRelocDir64 = pe::kRelocDir64;

struct DataDirectory {
  std::uint32_t Rva = 0;
  std::uint32_t Size = 0;
};

struct Section {
  std::string Name;
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t RawSize = 0;
  std::uint32_t RawOffset = 0;
  std::uint32_t Characteristics = 0;

  bool Contains(std::uint32_t Rva) const {
    return Rva >= VirtualAddress && Rva - VirtualAddress < std::max(VirtualSize, RawSize);
  }
};

struct Relocation {
  std::uint32_t Rva = 0;  // of the patched field
  unsigned Kind = 0;
};

// One entry of the COFF symbol table (present in the debug twins only).
struct Symbol {
  std::string Name;                // as stored, possibly a mangled C++ name
  std::uint32_t Value = 0;         // offset inside its section
  std::int16_t SectionNumber = 0;  // 1-based; 0 and below are not section-relative
  std::uint16_t Type = 0;
  std::uint8_t StorageClass = 0;

  bool IsFunction() const { return (Type >> 4) == 2; }
};

struct PeImage {
  std::vector<std::uint8_t> Bytes;

  std::uint16_t Machine = 0;
  std::uint16_t FileCharacteristics = 0;
  std::uint32_t SymbolTableOffset = 0;
  std::uint32_t SymbolCount = 0;

  std::uint16_t Magic = 0;
  std::uint32_t EntryPoint = 0;  // RVA
  std::uint64_t ImageBase = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t FileAlignment = 0;
  std::uint32_t SizeOfImage = 0;
  std::uint32_t SizeOfHeaders = 0;
  std::uint16_t Subsystem = 0;
  std::uint16_t DllCharacteristics = 0;
  std::vector<DataDirectory> Directories;

  std::vector<Section> Sections;

  // Base relocations, when the directory could be read; RelocationError says why not.
  std::vector<Relocation> Relocations;
  unsigned RelocationBlocks = 0;
  std::string RelocationError;

  std::vector<Symbol> Symbols;
  std::string SymbolError;

  DataDirectory Dir(Directory Which) const {
    const auto Index = static_cast<unsigned>(Which);
    return Index < Directories.size() ? Directories[Index] : DataDirectory{};
  }
  const Section *SectionAt(std::uint32_t Rva) const;
  const Section *SectionNamed(const std::string &Name) const;

  // Bytes of the loaded image at Rva: raw data where the file has it, zero where the
  // section's memory extends past its raw data. Nothing when Rva..Rva+Size leaves a section.
  std::optional<std::vector<std::uint8_t>> Read(std::uint32_t Rva, std::uint32_t Size) const;
  std::optional<std::uint64_t> Read64(std::uint32_t Rva) const;
  std::optional<std::uint32_t> Read32(std::uint32_t Rva) const;
};

// The outcome of reading a file: an image, or the reason it is not one.
struct ParseResult {
  std::optional<PeImage> Image;
  std::string Error;  // "not a PE image: ...", "truncated: ...", ...
};

ParseResult ParsePeImage(std::vector<std::uint8_t> Bytes);
ParseResult ReadPeFile(const std::string &Path);

}  // namespace keru::tools
