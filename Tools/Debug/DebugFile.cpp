/*
 * Turns a PE image and its debug twin into one ELF file for the debugger. Function starts are
 * taken from the twin's symbols and then extended with the targets of direct calls until a pass
 * finds no new one. BuildDebugFile analyses the bytes of each function into frame rows, lists the
 * loaded sections first and the DWARF sections after them, and hands these with the symbols to
 * WriteElf. Addresses and code come from the twin; the image serves only to limit section sizes.
 */
#include "DebugFile.h"

#include "DebugFrame.h"
#include "ElfFile.h"
#include "Symbols.h"
#include "X86Decoder.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace keru::tools {

namespace {

bool IsDebugSection(const Section &Sec) {
  return Sec.Name.rfind(".debug_", 0) == 0;
}

// Decorated names that are not functions are data: the code ends before the first of them.
bool IsDecoratedData(const Symbol &Sym) {
  return !Sym.IsFunction() && !Sym.Name.empty() && Sym.Name[0] == '?';
}

// Symbols count sections from 1, so the third section gives 2 + 1 = 3, and null gives 0, which is
// no section. Sec must point into this image's own Sections, since the index is a pointer
// difference.
int SectionIndex(const PeImage &Image, const Section *Sec) {
  return Sec == nullptr ? 0 : static_cast<int>(Sec - Image.Sections.data()) + 1;
}

// Start and End are absolute addresses; Read wants an offset from the image base. A range that
// cannot be read gives an empty vector, so callers see a function without code rather than an
// error.
std::vector<std::uint8_t> Contents(const PeImage &Image, std::uint64_t Start, std::uint64_t End) {
  const auto Data = Image.Read(static_cast<std::uint32_t>(Start - Image.ImageBase),
                               static_cast<std::uint32_t>(End - Start));
  return Data.value_or(std::vector<std::uint8_t>{});
}

// DWARF 4 attribute and form codes (section 7.5).
constexpr std::uint64_t kAttributeLinkageName = 0x6E;
// Both this code and the linkage name's are below 0x80, so each takes a single ULEB byte and one
// can replace the other in place.
constexpr std::uint8_t kAttributeDescription = 0x5A;
// This form keeps its constant in the abbreviation itself, so one more number follows the pair.
constexpr std::uint64_t kFormImplicitConst = 0x21;

// Takes seven bits per byte, lowest first, until a byte with a clear top bit: E5 8E 26 gives 0x65
// + (0x0E << 7) + (0x26 << 14) = 624485. Returns false when the data ends first or ten bytes pass
// without an end; At has moved in either case.
bool ReadUleb(const std::vector<std::uint8_t> &Data, std::size_t &At, std::uint64_t &Value) {
  Value = 0;
  for (unsigned Shift = 0; At < Data.size() && Shift < 64; Shift += 7) {
    const std::uint8_t Byte = Data[At++];
    Value |= static_cast<std::uint64_t>(Byte & 0x7F) << Shift;
    if ((Byte & 0x80) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void DropLinkageNames(std::vector<std::uint8_t> &Abbreviations) {
  // Tables of declarations {code, tag, children flag, (attribute, form)... (0, 0)}, each
  // table ended by code 0.
  std::size_t At = 0;
  std::uint64_t Value;
  while (At < Abbreviations.size()) {
    if (!ReadUleb(Abbreviations, At, Value)) {
      return;
    }
    // A zero code closes one table, and another may follow, so the walk goes on to the end of the
    // data.
    if (Value == 0) {
      continue;
    }
    if (!ReadUleb(Abbreviations, At, Value) || At >= Abbreviations.size()) {
      return;
    }
    ++At;  // children flag
    for (;;) {
      const std::size_t AttributeAt = At;
      std::uint64_t Attribute;
      std::uint64_t Form;
      if (!ReadUleb(Abbreviations, At, Attribute) || !ReadUleb(Abbreviations, At, Form)) {
        return;
      }
      // The constant is signed, but signed and unsigned LEB128 end at the same byte, so ReadUleb
      // is enough to step over it.
      if (Form == kFormImplicitConst && !ReadUleb(Abbreviations, At, Value)) {
        return;
      }
      if (Attribute == 0 && Form == 0) {
        break;
      }
      if (Attribute == kAttributeLinkageName) {
        // Only one byte changes and the size stays the same, so offsets into this section and the
        // layout of the entries that use it remain valid.
        Abbreviations[AttributeAt] = kAttributeDescription;
      }
    }
  }
}

std::vector<CodeFunction> FindFunctions(const PeImage &Twin) {
  const Section *Text = Twin.SectionNamed(".text");
  if (Text == nullptr) {
    return {};
  }
  const int TextIndex = SectionIndex(Twin, Text);
  const std::uint64_t TextStart = Twin.ImageBase + Text->VirtualAddress;
  // Starts as the end of the section and is lowered to the earliest decorated data symbol. Symbols
  // may come in any order, hence the minimum over all of them.
  std::uint64_t CodeEnd = TextStart + Text->VirtualSize;
  for (const Symbol &Sym : Twin.Symbols) {
    if (Sym.SectionNumber == TextIndex && IsDecoratedData(Sym)) {
      CodeEnd = std::min(CodeEnd, TextStart + Sym.Value);
    }
  }

  std::map<std::uint64_t, std::string> Starts;  // address -> name
  for (const Symbol &Sym : Twin.Symbols) {
    const std::uint64_t Address = TextStart + Sym.Value;
    if (Sym.SectionNumber != TextIndex || Address >= CodeEnd || IsDecoratedData(Sym)) {
      continue;
    }
    // The first name seen at an address stays unless the rule below replaces it.
    auto [Entry, Inserted] = Starts.try_emplace(Address, PlainName(Sym.Name));
    if (!Inserted && Sym.IsFunction() && Sym.StorageClass == 2) {
      Entry->second = PlainName(Sym.Name);  // an external function name wins over an alias
    }
  }

  // Functions without a symbol of their own are still called: their call sites name them.
  for (bool Found = true; Found;) {
    // Repeats because a new start can open up code that an earlier pass never decoded, and that
    // code can hold further calls. The loop ends when a pass adds nothing.
    Found = false;
    // Targets are gathered here and added after the pass, so that the whole pass works with one
    // set of function bounds.
    std::set<std::uint64_t> Called;
    for (auto Entry = Starts.begin(); Entry != Starts.end(); ++Entry) {
      const auto Next = std::next(Entry);
      const std::uint64_t End = Next != Starts.end() ? Next->first : CodeEnd;
      const std::vector<std::uint8_t> Code = Contents(Twin, Entry->first, End);
      for (std::size_t Offset = 0; Offset < Code.size();) {
        // The decoder gets the instruction's real address, so that Target can be compared with the
        // bounds of the section.
        const auto I = DecodeInstruction(std::span(Code).subspan(Offset), Entry->first + Offset);
        // Bytes that do not decode end the scan of this function, as the start of the next
        // instruction is then unknown.
        if (!I) {
          break;
        }
        if (I->Control == Flow::Call && I->Target >= TextStart && I->Target < CodeEnd) {
          Called.insert(I->Target);
        }
        Offset += I->Length;
      }
    }
    for (std::uint64_t Target : Called) {
      if (!Starts.contains(Target)) {
        char Name[64];
        // A target 0x1A0 bytes into the section is named "function at .text+0x1A0".
        std::snprintf(Name, sizeof Name, "function at .text+0x%llX",
                      static_cast<unsigned long long>(Target - TextStart));
        Starts.emplace(Target, Name);
        Found = true;
      }
    }
  }

  std::vector<CodeFunction> Functions;
  for (auto Entry = Starts.begin(); Entry != Starts.end(); ++Entry) {
    const auto Next = std::next(Entry);
    // The ranges touch: each function runs to the next start and the last to CodeEnd, so padding
    // between functions counts to the one before it.
    Functions.push_back(
        {Entry->second, Entry->first, Next != Starts.end() ? Next->first : CodeEnd});
  }
  return Functions;
}

DebugFile BuildDebugFile(const PeImage &Image, const PeImage &Twin) {
  DebugFile Result;
  Result.Functions = FindFunctions(Twin);
  for (const CodeFunction &Function : Result.Functions) {
    const std::vector<std::uint8_t> Code = Contents(Twin, Function.Start, Function.End);
    // One entry is added for each function, even one whose code could not be read, which keeps
    // Frames and Functions parallel by index.
    Result.Frames.push_back(AnalyzeFunction(Code, Function.Start));
  }

  // Sections: the loaded ones without contents, then the DWARF of the twin and the frames.
  std::vector<ElfSection> Sections;
  std::map<int, unsigned> ElfIndexOf;  // twin section number -> ELF section index
  for (const Section &Sec : Twin.Sections) {
    if (IsDebugSection(Sec) || (Sec.Characteristics & kSectionDiscardable) != 0) {
      continue;
    }
    ElfSection Elf;
    Elf.Name = Sec.Name;
    Elf.Type = kElfNobits;
    Elf.Flags = kElfAlloc | ((Sec.Characteristics & kSectionExecute) != 0 ? kElfExecute : 0) |
                ((Sec.Characteristics & kSectionWrite) != 0 ? kElfWrite : 0);
    Elf.Address = Twin.ImageBase + Sec.VirtualAddress;
    // The twin's code section ends in its debug record, which the image lacks; the image's
    // size keeps the section from reaching over the image's next one.
    const Section *Mine = Image.SectionNamed(Sec.Name);
    Elf.Size = Mine != nullptr ? std::min(Mine->VirtualSize, Sec.VirtualSize) : Sec.VirtualSize;
    Sections.push_back(std::move(Elf));
    // The size after the push is the 1-based index WriteElf expects. Skipped sections make it
    // differ from the twin's number: if section 2 is skipped, section 3 becomes 2.
    ElfIndexOf[SectionIndex(Twin, &Sec)] = static_cast<unsigned>(Sections.size());
  }
  for (const Section &Sec : Twin.Sections) {
    // The twin's own .debug_frame is left out because the one built from Result.Frames takes its
    // place.
    if (!IsDebugSection(Sec) || Sec.Name == ".debug_frame") {
      continue;
    }
    ElfSection Elf;
    Elf.Name = Sec.Name;
    Elf.Contents =
        Twin.Read(Sec.VirtualAddress, Sec.VirtualSize).value_or(std::vector<std::uint8_t>{});
    if (Sec.Name == ".debug_abbrev") {
      DropLinkageNames(Elf.Contents);
    }
    Sections.push_back(std::move(Elf));
  }
  ElfSection Frames;
  Frames.Name = ".debug_frame";
  Frames.Contents = BuildDebugFrame(Result.Frames);
  Sections.push_back(std::move(Frames));

  std::map<std::uint64_t, std::uint64_t> FunctionSize;
  for (const CodeFunction &Function : Result.Functions) {
    FunctionSize[Function.Start] = Function.End - Function.Start;
  }
  std::vector<ElfSymbol> Symbols;
  for (const Symbol &Sym : Twin.Symbols) {
    const auto Index = ElfIndexOf.find(Sym.SectionNumber);
    // Only section numbers entered in the map above get past this, so SectionNumber - 1 is a valid
    // index below.
    if (Index == ElfIndexOf.end()) {
      continue;  // not in a loaded section
    }
    ElfSymbol Elf;
    Elf.Name = PlainName(Sym.Name);
    Elf.Value = Twin.ImageBase + Twin.Sections[Sym.SectionNumber - 1].VirtualAddress + Sym.Value;
    Elf.Section = Index->second;
    // Any symbol at a function's start that is not decorated data counts as a function, so aliases
    // get the type and size too.
    Elf.Function = FunctionSize.contains(Elf.Value) && !IsDecoratedData(Sym);
    Elf.Size = Elf.Function ? FunctionSize[Elf.Value] : 0;
    Elf.Global = Sym.StorageClass == 2;
    Symbols.push_back(std::move(Elf));
  }
  Result.Elf = WriteElf(Sections, Symbols);
  return Result;
}

}  // namespace keru::tools
