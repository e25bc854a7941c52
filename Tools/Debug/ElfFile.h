// A minimal ELF64 writer for debug files: sections (allocated ones without contents, like
// those of a stripped-off debug file), a symbol table, and nothing to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keru::tools {

inline constexpr std::uint32_t kElfProgbits = 1;
inline constexpr std::uint32_t kElfNobits = 8;
inline constexpr std::uint64_t kElfWrite = 0x1;
inline constexpr std::uint64_t kElfAlloc = 0x2;
inline constexpr std::uint64_t kElfExecute = 0x4;

struct ElfSection {
  std::string Name;
  std::uint32_t Type = kElfProgbits;
  std::uint64_t Flags = 0;
  std::uint64_t Address = 0;
  std::uint64_t Size = 0;  // of a NOBITS section; otherwise Contents decides
  std::vector<std::uint8_t> Contents;
};

struct ElfSymbol {
  std::string Name;
  std::uint64_t Value = 0;
  std::uint64_t Size = 0;
  unsigned Section = 0;  // index into the sections given to WriteElf, 1-based
  bool Function = false;
  bool Global = false;
};

// An x86-64 ELF executable-type file holding Sections and Symbols.
std::vector<std::uint8_t> WriteElf(const std::vector<ElfSection> &Sections,
                                   const std::vector<ElfSymbol> &Symbols);

}  // namespace keru::tools
