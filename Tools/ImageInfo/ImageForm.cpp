/*
 * Compares a parsed image with the required form and gathers one text for each departure it finds.
 * FormProblems checks the header fields itself and passes the same list to CheckSections and
 * CheckRelocations, which append to it. A failed check does not stop the later groups, so a single
 * run shows problems of different sorts together. The image is only read, and it must have been
 * parsed first, with its sections and relocations filled in.
 */
#include "ImageForm.h"

#include <cstdio>

namespace keru::tools {

namespace {

std::string Hex(std::uint64_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// MustHave bits have to be set and MustNotHave bits clear; a flag in neither mask is ignored. What
// is the wording for the error text and has to be kept in step with the masks.
struct RequiredSection {
  const char *Name;
  std::uint32_t MustHave;
  std::uint32_t MustNotHave;
  const char *What;
};

// The order of the rows is itself a rule, because CheckSections compares names position by
// position. The MustHave masks come to 0x60000020 for .text, 0xC0000040 for .data and 0x42000040
// for .reloc.
constexpr RequiredSection kRequiredSections[] = {
    {".text", kSectionCode | kSectionExecute | kSectionRead, kSectionWrite | kSectionDiscardable,
     "code, execute, read, not writable"},
    {".data", kSectionInitializedData | kSectionRead | kSectionWrite,
     kSectionExecute | kSectionDiscardable, "data, read, write, not executable"},
    {".reloc", kSectionInitializedData | kSectionRead | kSectionDiscardable,
     kSectionExecute | kSectionWrite, "data, read, discardable"},
};

// Directories a self-contained driver has no use for.
struct ForbiddenDirectory {
  Directory Which;
  const char *What;
};

constexpr ForbiddenDirectory kForbiddenDirectories[] = {
    {Directory::Import, "imports"},     {Directory::DelayImport, "delay-load imports"},
    {Directory::Export, "exports"},     {Directory::Tls, "thread-local storage"},
    {Directory::Resource, "resources"}, {Directory::ClrRuntime, "a .NET header"},
};

std::string SectionList(const PeImage &Image) {
  std::string List;
  for (const Section &Sec : Image.Sections) {
    List += (List.empty() ? "" : " ") + Sec.Name;
  }
  return List.empty() ? "none" : List;
}

void CheckSections(const PeImage &Image, std::vector<std::string> &Problems) {
  // The counts are compared first, and a mismatch keeps the loop from running, so Index cannot
  // pass the end of the required table.
  bool Expected = Image.Sections.size() == std::size(kRequiredSections);
  for (std::size_t Index = 0; Expected && Index < Image.Sections.size(); ++Index) {
    Expected = Image.Sections[Index].Name == kRequiredSections[Index].Name;
  }
  if (!Expected) {
    Problems.push_back("sections are " + SectionList(Image) +
                       "; required exactly .text .data .reloc");
  }
  // Flags are looked up by name, so they are still checked when the section list is wrong. A
  // section that is absent is skipped here, as the list check above has already reported it.
  for (const RequiredSection &Required : kRequiredSections) {
    const Section *Sec = Image.SectionNamed(Required.Name);
    if (Sec != nullptr && ((Sec->Characteristics & Required.MustHave) != Required.MustHave ||
                           (Sec->Characteristics & Required.MustNotHave) != 0)) {
      Problems.push_back("section " + Sec->Name + " has flags " + Hex(Sec->Characteristics) +
                         "; required " + Required.What);
    }
  }
  // Previous is the end of the section before, in memory. It starts at 0, so for the first section
  // the size of the headers is the bound that counts.
  std::uint32_t Previous = 0;
  for (const Section &Sec : Image.Sections) {
    if (Sec.VirtualAddress % kRequiredAlignment != 0 || Sec.RawOffset % kRequiredAlignment != 0) {
      Problems.push_back("section " + Sec.Name + " is not placed on a 64-byte boundary");
    }
    // Sections must come in rising address order. If .text starts at 0x240 with size 0x1234 it
    // ends at 0x1474, so .data at 0x1440 is reported and .data at 0x1480 is accepted.
    if (Sec.VirtualAddress < Previous || Sec.VirtualAddress < Image.SizeOfHeaders) {
      Problems.push_back("section " + Sec.Name + " overlaps the headers or the section before it");
    }
    Previous = Sec.VirtualAddress + Sec.VirtualSize;
  }
  // After the loop Previous is the end of the last section, or 0 when there are none.
  if (Image.SizeOfImage < Previous) {
    Problems.push_back("the size of image " + Hex(Image.SizeOfImage) +
                       " does not cover the sections, which end at " + Hex(Previous));
  }
}

void CheckRelocations(const PeImage &Image, std::vector<std::string> &Problems) {
  if ((Image.FileCharacteristics & kFileRelocsStripped) != 0) {
    Problems.push_back("relocations are stripped: the image can only run at its base address");
  }
  if ((Image.DllCharacteristics & kDllDynamicBase) == 0) {
    Problems.push_back("the image does not declare itself relocatable (no dynamic base)");
  }
  const DataDirectory Dir = Image.Dir(Directory::BaseRelocation);
  const Section *Reloc = Image.SectionNamed(".reloc");
  // Dir gives an empty entry for a slot the header does not have, so a missing directory and one
  // of size zero both end here. Whether .reloc exists decides which of the two causes is named.
  if (Dir.Size == 0) {
    Problems.push_back(Reloc == nullptr
                           ? "there are no base relocations: nothing in the image holds "
                             "an absolute address, so the linker left out .reloc"
                           : "there is no base relocation directory");
    return;
  }
  if (Reloc != nullptr && (Dir.Rva != Reloc->VirtualAddress || Dir.Size > Reloc->VirtualSize)) {
    Problems.push_back("the base relocation directory lies outside section .reloc");
  }
  // Parsing stopped at the damage, so the list of relocations may be incomplete and its entries
  // are not judged.
  if (!Image.RelocationError.empty()) {
    Problems.push_back("the base relocations are damaged: " + Image.RelocationError);
    return;
  }
  for (const Relocation &Entry : Image.Relocations) {
    // Absolute entries patch nothing; they pad a block to a 4-byte boundary.
    if (Entry.Kind == kRelocAbsolute) {
      continue;
    }
    // The first bad entry ends the check, here and below, so that a broken table gives one text
    // and not thousands.
    if (Entry.Kind != kRelocDir64) {
      Problems.push_back("a relocation of kind " + std::to_string(Entry.Kind) + " at RVA " +
                         Hex(Entry.Rva) + "; an x86-64 image has only DIR64 relocations");
      return;
    }
    // All eight bytes of the patched field must lie in one section that stays loaded. In a section
    // at 0x1000 with 0x100 bytes, a field at 0x10F8 passes, while one at 0x10FC has only four
    // bytes left and Read64 gives nothing.
    const Section *Target = Image.SectionAt(Entry.Rva);
    if (Target == nullptr || (Target->Characteristics & kSectionDiscardable) != 0 ||
        !Image.Read64(Entry.Rva)) {
      Problems.push_back("a relocation patches RVA " + Hex(Entry.Rva) +
                         ", which is outside the loaded sections");
      return;
    }
  }
}

}  // namespace

std::vector<std::string> FormProblems(const PeImage &Image) {
  std::vector<std::string> Problems;
  if (Image.Machine != kMachineX64) {
    Problems.push_back("machine is " + Hex(Image.Machine) + "; required x86-64 (0x8664)");
  }
  if (Image.Subsystem != kSubsystemEfiBootServiceDriver) {
    Problems.push_back("subsystem is " + std::to_string(Image.Subsystem) +
                       "; required 11 (EFI boot service driver)");
  }
  if (Image.SectionAlignment != kRequiredAlignment || Image.FileAlignment != kRequiredAlignment) {
    Problems.push_back("alignment is " + std::to_string(Image.SectionAlignment) +
                       " (sections) and " + std::to_string(Image.FileAlignment) +
                       " (file); required 64 and 64");
  }
  CheckSections(Image, Problems);
  // An entry point inside the headers belongs to no section, so SectionAt gives null and it is
  // reported like one in a section without the execute flag.
  const Section *Entry = Image.SectionAt(Image.EntryPoint);
  if (Entry == nullptr || (Entry->Characteristics & kSectionExecute) == 0) {
    Problems.push_back("the entry point " + Hex(Image.EntryPoint) +
                       " is not inside an executable section");
  }
  CheckRelocations(Image, Problems);
  for (const ForbiddenDirectory &Forbidden : kForbiddenDirectories) {
    // Only the size counts: an address with size zero is taken as no directory.
    if (Image.Dir(Forbidden.Which).Size != 0) {
      Problems.push_back(std::string("the image has ") + Forbidden.What +
                         "; a firmware image is self-contained");
    }
  }
  // Either field alone is enough, so a leftover offset with a count of zero is reported too.
  if (Image.SymbolTableOffset != 0 || Image.SymbolCount != 0) {
    Problems.push_back("the image carries a symbol table; a released image has none");
  }
  return Problems;
}

}  // namespace keru::tools
