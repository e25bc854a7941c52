// A small, strict reader for PE32+ images, written for the image-format test. It shares
// nothing with the firmware code: every field is read from the file bytes by offset, every
// read is bounds-checked, and malformed input yields an error text instead of an image.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace keru::pe {

// Data directory indices and relocation types (Microsoft PE/COFF format).
inline constexpr std::size_t kImportDirectory = 1;
inline constexpr std::size_t kBaseRelocationDirectory = 5;
inline constexpr std::uint8_t kRelocationAbsolute = 0;
inline constexpr std::uint8_t kRelocationDir64 = 10;

inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

struct DataDirectory {
  std::uint32_t Rva = 0;
  std::uint32_t Size = 0;
};

struct Section {
  std::string Name;
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t SizeOfRawData = 0;
  std::uint32_t PointerToRawData = 0;
  std::uint32_t Characteristics = 0;

  bool Contains(std::uint64_t Rva, std::uint64_t Size = 1) const {
    return Rva >= VirtualAddress && Rva + Size <= std::uint64_t{VirtualAddress} + VirtualSize;
  }
};

struct Relocation {
  std::uint64_t Rva = 0;  // page RVA plus the entry's offset
  std::uint8_t Type = 0;
};

struct Image {
  std::uint16_t Machine = 0;
  std::uint16_t Magic = 0;
  std::uint16_t Subsystem = 0;
  std::uint32_t AddressOfEntryPoint = 0;
  std::uint64_t ImageBase = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t FileAlignment = 0;
  std::uint32_t SizeOfImage = 0;
  std::vector<DataDirectory> Directories;
  std::vector<Section> Sections;
  std::vector<Relocation> Relocations;  // every entry of every block, padding included
  std::vector<std::uint8_t> File;

  const Section *FindSection(const std::string &Name) const;
  // The section whose memory range holds [Rva, Rva + Size), or null.
  const Section *SectionAt(std::uint64_t Rva, std::uint64_t Size = 1) const;
  DataDirectory Directory(std::size_t Index) const;
  // The 8 bytes that the image holds at Rva once loaded (zero past a section's file data).
  std::optional<std::uint64_t> Read64(std::uint64_t Rva) const;
  // RVAs that carry a DIR64 relocation.
  std::set<std::uint64_t> Dir64Targets() const;
};

// Parses a PE32+ file. On failure returns nothing and sets Error.
std::optional<Image> ParseImage(std::vector<std::uint8_t> File, std::string &Error);

std::optional<std::vector<std::uint8_t>> ReadFile(const std::string &Path);

}  // namespace keru::pe
