/*
 * Finds PPI descriptors and known GUIDs in a parsed PE image, using only its sections, bytes and
 * base relocations. FindPublications makes two passes over the sections. The first tests the
 * places named by DIR64 relocations and sorts what passes into Ppis or Notifications. The second
 * searches section bytes for table GUIDs that the first did not list, so it has to run afterwards.
 * An image without DIR64 relocations yields no descriptors but can still yield carried GUIDs.
 */
#include "Publications.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace keru::tools {

namespace {

// 4 bytes of flags, 4 of padding, an 8-byte GUID address and an 8-byte second address.
constexpr std::uint32_t kDescriptorSize = 24;
constexpr std::uint32_t kKnownFlags =
    kPpiFlagPpi | kPpiFlagNotifyCallback | kPpiFlagNotifyDispatch | kPpiFlagTerminateList;

// Sections whose contents the loaded module can reach: not the relocations, not debug data.
bool IsLoadedContent(const Section &Sec) {
  return (Sec.Characteristics & kSectionDiscardable) == 0;
}

std::optional<GuidBytes> GuidAtAddress(const PeImage &Image, std::uint64_t Address) {
  // Address counts from ImageBase, and the difference must fit an RVA: base 0x10000 and address
  // 0x13000 read RVA 0x3000.
  if (Address < Image.ImageBase || Address - Image.ImageBase > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  const auto Data = Image.Read(static_cast<std::uint32_t>(Address - Image.ImageBase), 16);
  if (!Data) {
    return std::nullopt;
  }
  GuidBytes Guid{};
  std::copy(Data->begin(), Data->end(), Guid.begin());
  return Guid;
}

bool Listed(const std::vector<PpiDescriptor> &Descriptors, const GuidBytes &Guid) {
  return std::any_of(Descriptors.begin(), Descriptors.end(),
                     [&](const PpiDescriptor &D) { return D.Guid == Guid; });
}

}  // namespace

Publications FindPublications(const PeImage &Image) {
  Publications Found;
  // Sorted, so that a section's relocations form one range, and searchable, so that a descriptor's
  // second field can be tested for a relocation too.
  std::set<std::uint32_t> Pointers;
  for (const Relocation &Reloc : Image.Relocations) {
    if (Reloc.Kind == kRelocDir64) {
      Pointers.insert(Reloc.Rva);
    }
  }

  for (const Section &Sec : Image.Sections) {
    if (!IsLoadedContent(Sec) || Sec.VirtualSize < kDescriptorSize) {
      continue;
    }
    // A descriptor is 8-byte aligned and its GUID pointer is relocated, so only the relocation
    // targets need a look, not every offset of a section whose size the file may overstate.
    const std::uint64_t Start = (static_cast<std::uint64_t>(Sec.VirtualAddress) + 7) & ~7ull;
    // The last RVA where a whole descriptor still fits. A section at 0x1000 of size 0x40 gives
    // 0x1028, so relocations from 0x1008 through 0x1030 are tried.
    const std::uint64_t End =
        static_cast<std::uint64_t>(Sec.VirtualAddress) + Sec.VirtualSize - kDescriptorSize;
    for (auto Pointer = Pointers.lower_bound(
             static_cast<std::uint32_t>(std::min<std::uint64_t>(Start + 8, 0xFFFFFFFFu)));
         Pointer != Pointers.end() && *Pointer - 8ull <= End; ++Pointer) {
      if (*Pointer % 8 != 0) {
        continue;
      }
      // The relocation sits on the GUID address, 8 bytes into the descriptor. The range starts at
      // Start + 8, so this cannot wrap.
      const std::uint32_t Rva = *Pointer - 8;
      const auto Flags = Image.Read32(Rva);
      const auto Padding = Image.Read32(Rva + 4);
      const auto GuidAddress = Image.Read64(Rva + 8);
      const auto Second = Image.Read64(Rva + 16);
      if (!Flags || !Padding || !GuidAddress || !Second || *Padding != 0 ||
          (*Flags & ~kKnownFlags) != 0) {
        continue;
      }
      const bool Ppi = (*Flags & kPpiFlagPpi) != 0;
      const bool Notify = (*Flags & (kPpiFlagNotifyCallback | kPpiFlagNotifyDispatch)) != 0;
      const bool SecondIsPointer = Pointers.contains(Rva + 16);
      // Exactly one role is allowed, a notification needs a relocated second address, and an
      // unrelocated second field must be zero. Flags 0x80000010 with a plain zero there pass as a
      // signal PPI; 0x80000030 names both roles and is dropped.
      if (Ppi == Notify || (Notify && !SecondIsPointer) || (!SecondIsPointer && *Second != 0)) {
        continue;
      }
      const auto Guid = GuidAtAddress(Image, *GuidAddress);
      if (!Guid) {
        continue;
      }
      PpiDescriptor Descriptor{Rva, *Flags, *Guid,
                               static_cast<std::uint32_t>(*GuidAddress - Image.ImageBase),
                               SecondIsPointer};
      (Ppi ? Found.Ppis : Found.Notifications).push_back(Descriptor);
    }
  }

  for (const KnownGuid &Known : KnownGuids()) {
    // A GUID that a descriptor already names is not listed again as merely carried.
    if (Listed(Found.Ppis, Known.Bytes) || Listed(Found.Notifications, Known.Bytes)) {
      continue;
    }
    for (const Section &Sec : Image.Sections) {
      if (!IsLoadedContent(Sec)) {
        continue;
      }
      // Past its file data a section holds zeros, which no known GUID is: the search needs the
      // file data and the 15 bytes after it, however large the section claims to be.
      const auto Data = Image.Read(
          Sec.VirtualAddress,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(
              Sec.VirtualSize, static_cast<std::uint64_t>(Sec.RawSize) + sizeof(GuidBytes) - 1)));
      if (!Data) {
        continue;
      }
      const auto At =
          std::search(Data->begin(), Data->end(), Known.Bytes.begin(), Known.Bytes.end());
      if (At == Data->end()) {
        continue;
      }
      const CarriedGuid Carried{
          Known.Bytes, Sec.VirtualAddress + static_cast<std::uint32_t>(At - Data->begin()), &Known};
      (Known.Kind == GuidKind::Protocol && Known.InstalledByDrivers ? Found.Protocols
                                                                    : Found.Others)
          .push_back(Carried);
      // The first section in table order that holds the GUID decides its address, so each table
      // entry is reported at most once.
      break;
    }
  }
  return Found;
}

}  // namespace keru::tools
