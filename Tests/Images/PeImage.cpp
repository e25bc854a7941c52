/*
 * Parses a PE32+ image held in memory and answers lookups on the result. ParseImage goes through
 * the DOS, COFF and optional headers, the section table and the base relocations in that order,
 * because each stage supplies offsets or sizes for the next. It reads through one Reader whose
 * failure flag stays set, so a run of reads can be checked once. The resulting Image keeps the
 * file's bytes, from which Read64 later fetches values by RVA.
 */
#include "PeImage.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace keru::pe {
namespace {

constexpr std::uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::size_t kDosLfanewOffset = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kOptionalDirectoriesOffset = 112;  // PE32+
constexpr std::size_t kSectionHeaderSize = 40;

// Little-endian reads with bounds checks; the first failure is kept.
class Reader {
 public:
  // Keeps only a reference, so the vector must outlive the Reader and stay unchanged in size while
  // it is used.
  explicit Reader(const std::vector<std::uint8_t> &Bytes) : Bytes(Bytes) {}

  // A read out of bounds returns zero and sets Failed for good, so callers may go on reading and
  // test Ok() later. The bytes are copied in host order, which gives the file's values on a
  // little-endian host.
  template <typename T>
  T Get(std::uint64_t Offset) {
    T Value{};
    // The first test keeps the subtraction from wrapping. In a 100-byte file, a 4-byte read at 98
    // fails because only 2 bytes remain.
    if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) {
      Failed = true;
      return Value;
    }
    std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
    return Value;
  }
  bool Ok() const { return !Failed; }

 private:
  const std::vector<std::uint8_t> &Bytes;
  bool Failed = false;
};

std::optional<std::uint64_t> FileOffset(const Image &Parsed, std::uint64_t Rva,
                                        std::uint64_t Size) {
  const Section *Holder = Parsed.SectionAt(Rva, Size);
  // The range must be backed by file data as well as lie in the section. With VirtualAddress
  // 0x1000 and SizeOfRawData 0x200, 8 bytes at 0x11F8 end at 0x1200 and pass; 16 bytes do not.
  if (Holder == nullptr ||
      Rva + Size > std::uint64_t{Holder->VirtualAddress} + Holder->SizeOfRawData) {
    return std::nullopt;
  }
  return Holder->PointerToRawData + (Rva - Holder->VirtualAddress);
}

}  // namespace

const Section *Image::FindSection(const std::string &Name) const {
  for (const Section &Candidate : Sections) {
    if (Candidate.Name == Name) {
      return &Candidate;
    }
  }
  return nullptr;
}

// The whole range has to fit in one section. The pointer refers into Sections and is valid only as
// long as that vector is.
const Section *Image::SectionAt(std::uint64_t Rva, std::uint64_t Size) const {
  for (const Section &Candidate : Sections) {
    if (Candidate.Contains(Rva, Size)) {
      return &Candidate;
    }
  }
  return nullptr;
}

// An index past the stored directories gives an empty entry, which ParseImage treats like a
// directory of size 0.
DataDirectory Image::Directory(std::size_t Index) const {
  return Index < Directories.size() ? Directories[Index] : DataDirectory{};
}

std::optional<std::uint64_t> Image::Read64(std::uint64_t Rva) const {
  const Section *Holder = SectionAt(Rva, 8);
  if (Holder == nullptr) {
    return std::nullopt;
  }
  // Bytes without file data stay zero, as a loader zero-fills the rest of a section. With
  // SizeOfRawData 0x204, a read at section offset 0x200 takes four bytes from the file and four
  // zeros.
  std::uint8_t Bytes[8] = {};
  for (std::uint64_t Index = 0; Index < 8; ++Index) {
    const std::uint64_t Offset = Rva + Index - Holder->VirtualAddress;
    if (Offset < Holder->SizeOfRawData && Holder->PointerToRawData + Offset < File.size()) {
      Bytes[Index] = File[Holder->PointerToRawData + Offset];
    }
  }
  std::uint64_t Value;
  std::memcpy(&Value, Bytes, 8);
  return Value;
}

std::set<std::uint64_t> Image::Dir64Targets() const {
  std::set<std::uint64_t> Targets;
  for (const Relocation &Entry : Relocations) {
    if (Entry.Type == kRelocationDir64) {
      Targets.insert(Entry.Rva);
    }
  }
  return Targets;
}

std::optional<Image> ParseImage(std::vector<std::uint8_t> File, std::string &Error) {
  Image Parsed;
  Parsed.File = std::move(File);
  // Has to be bound to Parsed.File, since File has been moved from.
  Reader In(Parsed.File);

  if (In.Get<std::uint16_t>(0) != kDosSignature) {
    Error = "no MZ signature";
    return std::nullopt;
  }
  const std::uint64_t Pe = In.Get<std::uint32_t>(kDosLfanewOffset);
  // Ok() is tested first because a failed read would leave Pe at 0, a valid offset. Pe is 64 bits
  // wide so that later offsets built on it cannot wrap.
  if (!In.Ok() || In.Get<std::uint32_t>(Pe) != kPeSignature) {
    Error = "no PE signature";
    return std::nullopt;
  }
  const std::uint64_t Coff = Pe + 4;
  Parsed.Machine = In.Get<std::uint16_t>(Coff + 0);
  const std::uint16_t SectionCount = In.Get<std::uint16_t>(Coff + 2);
  const std::uint16_t OptionalSize = In.Get<std::uint16_t>(Coff + 16);

  const std::uint64_t Optional = Coff + kCoffHeaderSize;
  Parsed.Magic = In.Get<std::uint16_t>(Optional + 0);
  // The field offsets below hold only for PE32+; PE32 has a 4-byte image base and its directories
  // start earlier.
  if (Parsed.Magic != 0x20B) {
    Error = "not a PE32+ optional header";
    return std::nullopt;
  }
  Parsed.AddressOfEntryPoint = In.Get<std::uint32_t>(Optional + 16);
  Parsed.ImageBase = In.Get<std::uint64_t>(Optional + 24);
  Parsed.SectionAlignment = In.Get<std::uint32_t>(Optional + 32);
  Parsed.FileAlignment = In.Get<std::uint32_t>(Optional + 36);
  Parsed.SizeOfImage = In.Get<std::uint32_t>(Optional + 56);
  Parsed.Subsystem = In.Get<std::uint16_t>(Optional + 68);
  const std::uint32_t DirectoryCount = In.Get<std::uint32_t>(Optional + 108);
  // Limits the count before the loop trusts it: 16 directories need 112 + 128 = 240 bytes. The
  // 64-bit product cannot wrap.
  if (kOptionalDirectoriesOffset + std::uint64_t{DirectoryCount} * 8 > OptionalSize) {
    Error = "data directories overrun the optional header";
    return std::nullopt;
  }
  for (std::uint32_t Index = 0; Index < DirectoryCount; ++Index) {
    const std::uint64_t Entry = Optional + kOptionalDirectoriesOffset + Index * 8;
    Parsed.Directories.push_back({In.Get<std::uint32_t>(Entry), In.Get<std::uint32_t>(Entry + 4)});
  }

  // The section table follows the declared optional header size, not the last directory read.
  const std::uint64_t Headers = Optional + OptionalSize;
  for (std::uint16_t Index = 0; Index < SectionCount; ++Index) {
    const std::uint64_t Header = Headers + Index * kSectionHeaderSize;
    Section Entry;
    // A name that uses all 8 bytes has no terminator, so the loop is bounded as well as stopping
    // at a null.
    for (std::uint64_t Char = 0; Char < 8; ++Char) {
      const char Letter = static_cast<char>(In.Get<std::uint8_t>(Header + Char));
      if (Letter == '\0') {
        break;
      }
      Entry.Name.push_back(Letter);
    }
    Entry.VirtualSize = In.Get<std::uint32_t>(Header + 8);
    Entry.VirtualAddress = In.Get<std::uint32_t>(Header + 12);
    Entry.SizeOfRawData = In.Get<std::uint32_t>(Header + 16);
    Entry.PointerToRawData = In.Get<std::uint32_t>(Header + 20);
    Entry.Characteristics = In.Get<std::uint32_t>(Header + 36);
    // Added in 64 bits, since two large 32-bit values could wrap and appear to fit.
    if (std::uint64_t{Entry.PointerToRawData} + Entry.SizeOfRawData > Parsed.File.size()) {
      Error = "section " + Entry.Name + " extends past the end of the file";
      return std::nullopt;
    }
    Parsed.Sections.push_back(Entry);
  }
  if (!In.Ok()) {
    Error = "headers truncated";
    return std::nullopt;
  }

  // Base relocation blocks: page RVA, block size, then 16-bit entries (type in the top
  // four bits, page offset in the low twelve).
  const DataDirectory Relocations = Parsed.Directory(kBaseRelocationDirectory);
  if (Relocations.Size != 0) {
    // Establishes that the entire directory lies in one section's file data, which the offsets in
    // the loop depend on.
    const auto Start = FileOffset(Parsed, Relocations.Rva, Relocations.Size);
    if (!Start) {
      Error = "base relocation directory outside the file data of a section";
      return std::nullopt;
    }
    std::uint64_t Block = 0;
    while (Block < Relocations.Size) {
      if (Relocations.Size - Block < 8) {
        Error = "truncated relocation block header";
        return std::nullopt;
      }
      const std::uint32_t PageRva = In.Get<std::uint32_t>(*Start + Block);
      const std::uint32_t BlockSize = In.Get<std::uint32_t>(*Start + Block + 4);
      // The minimum of 8 guarantees that the loop advances; the maximum keeps Block from passing
      // the directory's end, so the subtraction above cannot wrap.
      if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Relocations.Size - Block) {
        Error = "malformed relocation block size";
        return std::nullopt;
      }
      for (std::uint64_t Entry = 8; Entry < BlockSize; Entry += 2) {
        const std::uint16_t Value = In.Get<std::uint16_t>(*Start + Block + Entry);
        // With page 0x2000, the value 0xA018 gives type 10 at RVA 0x2018. Padding entries are
        // stored too; Dir64Targets filters them out.
        Parsed.Relocations.push_back(
            {std::uint64_t{PageRva} + (Value & 0x0FFFu), static_cast<std::uint8_t>(Value >> 12)});
      }
      Block += BlockSize;
    }
    if (!In.Ok()) {
      Error = "relocations truncated";
      return std::nullopt;
    }
  }
  return Parsed;
}

std::optional<std::vector<std::uint8_t>> ReadFile(const std::string &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return std::nullopt;
  }
  // The stream buffer iterators copy raw bytes without skipping whitespace. An empty file gives an
  // empty vector, not nullopt, and ParseImage then rejects it for its missing signature.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(Stream),
                                   std::istreambuf_iterator<char>());
}

}  // namespace keru::pe
