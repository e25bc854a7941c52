/*
 * Checks whether a debug twin belongs to an image and carries the twin's symbols over to the
 * image's addresses. TwinMismatch compares sections, entry point and relocation count. ImageRva
 * moves one symbol by section name and offset, SymbolAt applies it to the whole symbol table to
 * find a name, and PlainName makes that name readable. The lookups do not repeat the comparison,
 * so they mean something only for a twin that TwinMismatch accepted.
 */
#include "Symbols.h"

#include <cctype>
#include <vector>

namespace keru::tools {

namespace {

// Sections of an image that hold code and data: the twin's debug sections come after them.
bool IsDebugSection(const Section &Sec) {
  return Sec.Name.rfind(".debug_", 0) == 0;
}

unsigned Dir64Count(const PeImage &Image) {
  unsigned Count = 0;
  for (const Relocation &Reloc : Image.Relocations) {
    // The comparison adds 0 or 1. Padding entries stay out, so differently padded blocks do not
    // count as a difference.
    Count += Reloc.Kind == kRelocDir64;
  }
  return Count;
}

}  // namespace

std::string PlainName(const std::string &Decorated) {
  if (Decorated.rfind("??_C@", 0) == 0) {
    return "string literal";
  }
  if (Decorated.rfind("??$", 0) == 0) {
    // A template instance: its name, without the arguments.
    const std::size_t End = Decorated.find('@', 3);
    return End == std::string::npos ? Decorated : Decorated.substr(3, End - 3) + "<...>";
  }
  if (Decorated.size() < 2 || Decorated[0] != '?' || Decorated[1] == '?') {
    // Undecorated, or a special name (operators, constructors).
    return Decorated;
  }
  // The first "@@" closes the list of scopes; what follows encodes the type and is ignored.
  const std::size_t End = Decorated.find("@@");
  if (End == std::string::npos) {
    return Decorated;
  }
  // "?Name@Inner@Outer@@..." lists the scopes from the inside out.
  std::vector<std::string> Parts;
  std::size_t Start = 1;
  while (Start <= End) {
    std::size_t At = Decorated.find('@', Start);
    if (At == std::string::npos || At > End) {
      At = End;
    }
    std::string Part = Decorated.substr(Start, At - Start);
    if (Part.empty() || Part[0] == '$' || std::isdigit(static_cast<unsigned char>(Part[0]))) {
      return Decorated;  // back references and template arguments: not worth decoding here
    }
    // Has to come before the general test for '?', which would give up on the whole name.
    if (Part.rfind("?A0x", 0) == 0) {
      Part = "`anonymous namespace'";
    } else if (Part[0] == '?') {
      return Decorated;
    }
    Parts.push_back(std::move(Part));
    Start = At + 1;
    if (At == End) {
      break;
    }
  }
  std::string Name;
  // Reversed, "?Run@Loader@keru@@YAXXZ" becomes "keru::Loader::Run".
  for (auto Part = Parts.rbegin(); Part != Parts.rend(); ++Part) {
    if (!Name.empty()) {
      Name += "::";
    }
    Name += *Part;
  }
  return Name;
}

std::string TwinMismatch(const PeImage &Image, const PeImage &Twin) {
  if (!Twin.SymbolError.empty()) {
    return Twin.SymbolError;
  }
  if (Twin.Symbols.empty()) {
    return "it has no symbol table";
  }
  std::vector<const Section *> TwinSections;
  for (const Section &Sec : Twin.Sections) {
    if (!IsDebugSection(Sec)) {
      TwinSections.push_back(&Sec);
    }
  }
  // Equal counts let the loop below use one index for both lists.
  if (TwinSections.size() != Image.Sections.size()) {
    return "its sections differ from the image's";
  }
  for (std::size_t Index = 0; Index < TwinSections.size(); ++Index) {
    const Section &Mine = Image.Sections[Index];
    const Section &Theirs = *TwinSections[Index];
    if (Mine.Name != Theirs.Name) {
      return "its sections differ from the image's";
    }
    // The code section of a twin also carries the debug directory entry and record of
    // its debug information; everything else has the same size.
    const bool Same =
        Mine.Name == ".text"
            ? Theirs.VirtualSize >= Mine.VirtualSize && Theirs.VirtualSize - Mine.VirtualSize <= 256
            : Theirs.VirtualSize == Mine.VirtualSize || Mine.Name == ".reloc";
    // A .text of 0x1000 bytes accepts a twin's 0x1054 but not 0x1101, which is 257 bytes more. The
    // size of .reloc is not compared; the relocation count below stands in for it.
    if (!Same) {
      return "its section " + Mine.Name + " has another size";
    }
  }
  // Compared as section and offset, since the same code lies at different addresses in the two
  // files.
  const Section *Entry = Image.SectionAt(Image.EntryPoint);
  const Section *TwinEntry = Twin.SectionAt(Twin.EntryPoint);
  if (Entry == nullptr || TwinEntry == nullptr || Entry->Name != TwinEntry->Name ||
      Image.EntryPoint - Entry->VirtualAddress != Twin.EntryPoint - TwinEntry->VirtualAddress) {
    return "its entry point is elsewhere";
  }
  if (Dir64Count(Image) != Dir64Count(Twin)) {
    return "it has another number of relocations";
  }
  return {};
}

std::optional<std::uint32_t> ImageRva(const PeImage &Image, const PeImage &Twin,
                                      const Symbol &Sym) {
  // COFF section numbers start at 1; zero and negative ones mark symbols that lie in no section.
  if (Sym.SectionNumber < 1 || static_cast<std::size_t>(Sym.SectionNumber) > Twin.Sections.size()) {
    return std::nullopt;
  }
  const Section &TwinSection = Twin.Sections[Sym.SectionNumber - 1];
  const Section *Mine = Image.SectionNamed(TwinSection.Name);
  if (Mine == nullptr) {
    return std::nullopt;
  }
  return Mine->VirtualAddress + Sym.Value;
}

const Symbol *SymbolAt(const PeImage &Image, const PeImage &Twin, std::uint32_t Rva) {
  const Symbol *Found = nullptr;
  for (const Symbol &Sym : Twin.Symbols) {
    // A symbol without an image address never equals Rva. The first match is kept until a function
    // turns up; among several functions at one address the last one wins.
    if (ImageRva(Image, Twin, Sym) == Rva && (Found == nullptr || Sym.IsFunction())) {
      Found = &Sym;
    }
  }
  return Found;
}

}  // namespace keru::tools
