/*
 * Turns a parsed image into the text of its report and a verdict on its form. DescribeImage
 * appends labelled blocks to one Lines object, so the order of its calls is the order of the
 * printed text. The helpers add the sections, the relocations and the publications; names for
 * addresses come from the GUID table or from the debug twin, when there is one. The list from
 * FormProblems decides both the last block and HasRequiredForm.
 */
#include "Report.h"

#include "Guids.h"
#include "ImageForm.h"
#include "Publications.h"
#include "Symbols.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace keru::tools {

namespace {

constexpr int kLabelWidth = 14;

std::string Format(const char *Pattern, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer: the result holds at most 511 characters and anything longer is cut,
// so callers keep a line below that.
std::string Format(const char *Pattern, ...) {
  char Text[512];
  va_list Args;
  va_start(Args, Pattern);
  std::vsnprintf(Text, sizeof Text, Pattern, Args);
  va_end(Args);
  return Text;
}

class Lines {
 public:
  // The first line of a block carries the label; the next ones are indented under it.
  void Add(const std::string &Label, const std::string &Value) {
    // Two spaces and a 14-column label start the value at column 16, counted from 0. An empty
    // label is padded to the same width, which is what lines up the rows added by More.
    Text += Format("  %-*s%s\n", kLabelWidth, Label.c_str(), Value.c_str());
  }
  void More(const std::string &Value) { Add("", Value); }
  std::string Text;
};

const char *SubsystemName(std::uint16_t Subsystem) {
  switch (Subsystem) {
    case 10:
      return "EFI application";
    case 11:
      return "EFI boot service driver";
    case 12:
      return "EFI runtime driver";
    case 13:
      return "EFI ROM";
    case 1:
      return "native";
    case 2:
      return "Windows GUI";
    case 3:
      return "Windows console";
  }
  // The caller prints the number as well, so an unlisted subsystem can still be identified.
  return "other";
}

std::string MachineName(std::uint16_t Machine) {
  switch (Machine) {
    case kMachineX64:
      return "x86-64";
    case 0x14C:
      return "i386";
    case 0xAA64:
      return "AArch64";
    case 0x1C0:
    case 0x1C4:
      return "ARM";
    case 0x5064:
      return "RISC-V 64";
  }
  return "other";
}

const char *RelocationKindName(unsigned Kind) {
  switch (Kind) {
    case kRelocAbsolute:
      return "ABSOLUTE";
    case 1:
      return "HIGH";
    case 2:
      return "LOW";
    case kRelocHighLow:
      return "HIGHLOW";
    case 4:
      return "HIGHADJ";
    case kRelocDir64:
      return "DIR64";
  }
  // Null tells DescribeRelocations to print the number of the kind instead.
  return nullptr;
}

std::string SectionFlags(std::uint32_t Flags) {
  std::string Text;
  // Puts a space before each name but the first: 0x60000020 becomes "code execute read". Bits
  // without an entry below leave no trace in the text.
  auto Add = [&](std::uint32_t Bit, const char *Name) {
    if ((Flags & Bit) != 0) {
      Text += (Text.empty() ? "" : " ") + std::string(Name);
    }
  };
  Add(kSectionCode, "code");
  Add(kSectionInitializedData, "data");
  Add(kSectionUninitializedData, "bss");
  Add(kSectionExecute, "execute");
  Add(kSectionRead, "read");
  Add(kSectionWrite, "write");
  Add(kSectionDiscardable, "discardable");
  return Text;
}

// A GUID's name: the known table first, else the twin's symbol at the GUID's address.
std::string GuidName(const GuidBytes &Guid, std::uint32_t Rva, const PeImage &Image,
                     const TwinState &Twin) {
  if (const KnownGuid *Known = FindKnownGuid(Guid)) {
    return Known->Name;
  }
  // The symbol has to start exactly at Rva, an address in Image; SymbolAt does the conversion from
  // the twin's own layout.
  if (Twin.Twin != nullptr) {
    if (const Symbol *Sym = SymbolAt(Image, *Twin.Twin, Rva)) {
      return PlainName(Sym->Name);
    }
  }
  return "(unknown)";
}

void DescribeSections(const PeImage &Image, Lines &Out) {
  // The heading and the rows use the same column widths, so a change to one pattern needs the same
  // change in the other.
  Out.Add("sections", Format("%-8s %8s %8s %8s  %s", "name", "address", "memory", "file", "flags"));
  for (const Section &Sec : Image.Sections) {
    // Addresses become text first, so that "0x" stays next to its digits when the column is
    // right-aligned. The file size is printed in decimal.
    Out.More(Format("%-8s %8s %8s %8u  %s", Sec.Name.c_str(),
                    Format("0x%X", Sec.VirtualAddress).c_str(),
                    Format("0x%X", Sec.VirtualSize).c_str(), Sec.RawSize,
                    SectionFlags(Sec.Characteristics).c_str()));
  }
}

void DescribeRelocations(const PeImage &Image, Lines &Out) {
  // With an unreadable directory a count would mislead, so the error takes its place.
  if (!Image.RelocationError.empty()) {
    Out.Add("relocations", "unreadable: " + Image.RelocationError);
    return;
  }
  std::map<unsigned, unsigned> Kinds;
  for (const Relocation &Reloc : Image.Relocations) {
    ++Kinds[Reloc.Kind];
  }
  // ABSOLUTE entries only pad a block and relocate nothing, so they are left out of the total and
  // named separately at the end of the line.
  const unsigned Padding = Kinds.contains(kRelocAbsolute) ? Kinds[kRelocAbsolute] : 0;
  const unsigned Count = static_cast<unsigned>(Image.Relocations.size()) - Padding;
  std::vector<std::string> Split;
  // The map is ordered, so kinds appear by rising number whatever their order in the image.
  for (const auto &[Kind, Number] : Kinds) {
    if (Kind != kRelocAbsolute) {
      const char *Name = RelocationKindName(Kind);
      Split.push_back(std::to_string(Number) + " " +
                      (Name != nullptr ? std::string(Name) : "of kind " + std::to_string(Kind)));
    }
  }
  // One kind needs no total beside it: "12 DIR64 in 1 block". Two kinds give the total first: "12
  // (2 HIGHLOW, 10 DIR64) in 1 block". Without any relocation the text is "0 in 0 blocks".
  std::string Text = std::to_string(Count);
  if (Split.size() == 1) {
    Text = Split.front();
  } else if (!Split.empty()) {
    Text += " (";
    for (std::size_t Index = 0; Index < Split.size(); ++Index) {
      Text += (Index == 0 ? "" : ", ") + Split[Index];
    }
    Text += ")";
  }
  Text += Format(" in %u block%s", Image.RelocationBlocks, Image.RelocationBlocks == 1 ? "" : "s");
  if (Padding != 0) {
    Text += Format(", %u ABSOLUTE padding entr%s", Padding, Padding == 1 ? "y" : "ies");
  }
  Out.Add("relocations", Text);
}

void DescribePublications(const PeImage &Image, const TwinState &Twin, Lines &Out) {
  const Publications Found = FindPublications(Image);
  // PPIs and protocols are gathered in one list first, because only the first row of the block may
  // carry the label, whichever of the two it comes from.
  std::vector<std::string> Published;
  for (const PpiDescriptor &Ppi : Found.Ppis) {
    Published.push_back(
        Format("%-14s %-36s %s%s", "PPI", GuidName(Ppi.Guid, Ppi.GuidRva, Image, Twin).c_str(),
               GuidText(Ppi.Guid).c_str(), Ppi.HasInterface ? "" : "  (a signal: no interface)"));
  }
  for (const CarriedGuid &Protocol : Found.Protocols) {
    Published.push_back(Format("%-14s %-36s %s", "protocol", Protocol.Known->Name,
                               GuidText(Protocol.Guid).c_str()));
  }
  // The absence is stated here, while the two blocks further down are left out when they have no
  // rows.
  if (Published.empty()) {
    Out.Add("publishes", "no PPI and no protocol");
  }
  for (std::size_t Index = 0; Index < Published.size(); ++Index) {
    Index == 0 ? Out.Add("publishes", Published[Index]) : Out.More(Published[Index]);
  }
  for (std::size_t Index = 0; Index < Found.Notifications.size(); ++Index) {
    const PpiDescriptor &Notify = Found.Notifications[Index];
    // The GUID is the one whose PPI the module waits for; the name is looked up as for a published
    // PPI.
    const std::string Line =
        Format("%-14s %-36s %s", "PPI", GuidName(Notify.Guid, Notify.GuidRva, Image, Twin).c_str(),
               GuidText(Notify.Guid).c_str());
    Index == 0 ? Out.Add("notified on", Line) : Out.More(Line);
  }
  for (std::size_t Index = 0; Index < Found.Others.size(); ++Index) {
    const CarriedGuid &Other = Found.Others[Index];
    const std::string Line = Format("%-14s %-36s %s", KindName(Other.Known->Kind),
                                    Other.Known->Name, GuidText(Other.Guid).c_str());
    Index == 0 ? Out.Add("also carries", Line) : Out.More(Line);
  }
}

}  // namespace

Report DescribeImage(const std::string &Name, const PeImage &Image, const TwinState &Twin) {
  Lines Out;
  Out.Text = Name + "\n";
  Out.Add("format", Format("PE32+, %zu bytes", Image.Bytes.size()));
  Out.Add("machine", Format("%s (0x%X)", MachineName(Image.Machine).c_str(), Image.Machine));
  Out.Add("subsystem", Format("%u, %s", Image.Subsystem, SubsystemName(Image.Subsystem)));
  Out.Add("alignment", Format("sections %u, file %u", Image.SectionAlignment, Image.FileAlignment));
  // The cast matches %llX on platforms where a 64-bit integer is an unsigned long.
  Out.Add("image base",
          Format("0x%llX, 0x%X bytes in memory", static_cast<unsigned long long>(Image.ImageBase),
                 Image.SizeOfImage));

  std::string Entry = Format("0x%X", Image.EntryPoint);
  // An entry point of 0x1234 in a .text at 0x1000 reads "0x1234 (.text+0x234)". Outside all
  // sections the bare address stands alone.
  if (const Section *Sec = Image.SectionAt(Image.EntryPoint)) {
    Entry += Format(" (%s+0x%X)", Sec->Name.c_str(), Image.EntryPoint - Sec->VirtualAddress);
  }
  // With a twin, a missing symbol is worth a remark; without one, the note explains why no name is
  // shown. If both are absent nothing is added.
  if (Twin.Twin != nullptr) {
    const Symbol *Sym = SymbolAt(Image, *Twin.Twin, Image.EntryPoint);
    Entry += Sym != nullptr ? "  " + PlainName(Sym->Name) : "  (no symbol there in the debug twin)";
  } else if (!Twin.Note.empty()) {
    Entry += "  (" + Twin.Note + ")";
  }
  Out.Add("entry point", Entry);

  DescribeSections(Image, Out);
  DescribeRelocations(Image, Out);
  DescribePublications(Image, Twin, Out);

  const std::vector<std::string> Problems = FormProblems(Image);
  if (Problems.empty()) {
    Out.Add("form",
            "ok: PE32+ x86-64 boot service driver, .text .data .reloc, 64-byte aligned, "
            "relocatable, self-contained");
  } else {
    Out.Add("form", "NOT the required form:");
    for (const std::string &Problem : Problems) {
      Out.More("- " + Problem);
    }
  }
  // The flag comes from the same list as the printed verdict, so text and flag cannot disagree.
  return Report{Out.Text, Problems.empty()};
}

}  // namespace keru::tools
