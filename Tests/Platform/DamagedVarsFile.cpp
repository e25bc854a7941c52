// keru-vars-damage KIND FILE: a variables file with one kind of damage, for the emulator
// tests of bad flash contents (vars-file-test.sh). Each file starts as a real store: the
// store code formats a simulated flash and writes the variables; the damage is then made
// through the store's own layout (its record walk and header fields), so that the files
// follow the format wherever it goes.
//
// Prints the bytes that the core's start is to change in FILE, as `cmp -l` prints them (the
// 1-based offset, the old and the new byte in octal), one a line: a record marked obsolete
// is its state byte losing the obsolete bit. Nothing for the kinds that leave the file as
// it is or that the core formats.
#include <Host/SimulatedFlash/SimulatedFlash.h>
#include <Host/VariableStore/StoreLayout.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using varstore::RecordAt;
using varstore::RecordHeader;

constexpr UINT32 kBlockSize = 4096;
constexpr UINT32 kAttributes = 7;  // non-volatile, boot services, runtime
constexpr EFI_GUID kPlatformSettingsGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
// A second variable beside "PlatformConfig", which the damage leaves valid.
constexpr EFI_GUID kProbeGuid = {
    0x6B657275, 0x7661, 0x7273, {0x70, 0x72, 0x6F, 0x62, 0x65, 0x00, 0x00, 0x01}};
constexpr CHAR16 kPlatformConfig[] = u"PlatformConfig";
constexpr CHAR16 kProbe[] = u"KeruProbe";
constexpr UINT32 kProbeValue = 0x4B455255;

struct SeededStore {
  keru::test::SimulatedFlash Flash{varstore::kPlatformFlashSize, kBlockSize};
  varstore::Store Store = {};

  bool Start() { return varstore::Initialize(&Store, Flash.Device(), nullptr, nullptr); }
  bool Choice(UINT32 Width, UINT32 Height) {
    const UINT32 Value[2] = {Width, Height};
    return varstore::SetVariable(&Store, kPlatformConfig, &kPlatformSettingsGuid, kAttributes,
                                 sizeof(Value), Value) == EFI_SUCCESS;
  }
  bool Probe() {
    return varstore::SetVariable(&Store, kProbe, &kProbeGuid, kAttributes, sizeof(kProbeValue),
                                 &kProbeValue) == EFI_SUCCESS;
  }
  // The Nth record (from 0) of the variable Name in the store's order, obsolete ones too.
  bool Find(const CHAR16 *Name, UINT32 Nth, RecordAt &Found) {
    varstore::RecordWalk Walk;
    varstore::StartWalk(Walk);
    while (varstore::NextRecord(Store, Walk, Found)) {
      if (varstore::NameMatches(Store, Found, Name) && Nth-- == 0) {
        return true;
      }
    }
    return false;
  }
  // Offset in the file of a byte of the active area.
  UINT64 FileOffset(UINT64 AreaOffset) const {
    return varstore::AreaBase(Store, Store.ActiveArea) + AreaOffset;
  }
  RecordHeader &Header(const RecordAt &Record) {
    return *reinterpret_cast<RecordHeader *>(&Flash.Bytes()[FileOffset(Record.Offset)]);
  }
};

// A change the core's start is to make, printed as `cmp -l` would show it.
struct Change {
  UINT64 Offset;
  UINT8 Before;
  UINT8 After;
};

// The core marks Record obsolete: its state byte loses one more bit.
Change ObsoleteMark(SeededStore &Seeded, const RecordAt &Record) {
  const UINT8 State = Seeded.Header(Record).State;
  return {Seeded.FileOffset(Record.Offset), State,
          static_cast<UINT8>(State & ~varstore::kRecordObsolete)};
}

// torn: a formatted store's area header cut short after its state byte, the rest erased.
bool TornAreaHeader(SeededStore &Seeded, std::vector<Change> &) {
  std::vector<UINT8> &Bytes = Seeded.Flash.Bytes();
  const UINT64 Kept = __builtin_offsetof(varstore::AreaHeader, State) + 1;
  std::memset(Bytes.data() + Kept, 0xFF, Bytes.size() - Kept);
  return true;
}

// past-device: "KeruProbe", then "PlatformConfig" whose data size points past the device.
bool SizesPastTheDevice(SeededStore &Seeded, std::vector<Change> &) {
  RecordAt Config;
  if (!Seeded.Probe() || !Seeded.Choice(1024, 768) || !Seeded.Find(kPlatformConfig, 0, Config)) {
    return false;
  }
  Seeded.Header(Config).DataSize = static_cast<UINT32>(varstore::kPlatformFlashSize);
  return true;
}

// bad-checksum: "PlatformConfig" with one data bit flipped (its checksum fails), then
// "KeruProbe".
bool BadChecksum(SeededStore &Seeded, std::vector<Change> &Changes) {
  RecordAt Config;
  if (!Seeded.Choice(1024, 768) || !Seeded.Probe() || !Seeded.Find(kPlatformConfig, 0, Config)) {
    return false;
  }
  const UINT64 Data = Config.Offset + sizeof(RecordHeader) + Config.Header.NameSize;
  Seeded.Flash.Bytes()[Seeded.FileOffset(Data)] ^= 0x40;
  Changes.push_back(ObsoleteMark(Seeded, Config));
  return true;
}

// two-live: "PlatformConfig" 1280x1024, "KeruProbe", "PlatformConfig" 1024x768, the first
// record's obsolete mark undone (a cut after the new record, before the old one's mark).
bool TwoLiveCopies(SeededStore &Seeded, std::vector<Change> &Changes) {
  RecordAt Earlier;
  if (!Seeded.Choice(1280, 1024) || !Seeded.Probe() || !Seeded.Choice(1024, 768) ||
      !Seeded.Find(kPlatformConfig, 0, Earlier)) {
    return false;
  }
  Seeded.Header(Earlier).State = varstore::kRecordLive;
  Changes.push_back(ObsoleteMark(Seeded, Earlier));
  return true;
}

struct Kind {
  const char *Name;
  bool (*Damage)(SeededStore &Seeded, std::vector<Change> &Changes);
};

constexpr Kind kKinds[] = {
    {"torn", TornAreaHeader},
    {"past-device", SizesPastTheDevice},
    {"bad-checksum", BadChecksum},
    {"two-live", TwoLiveCopies},
};

int Usage() {
  std::cerr << "usage: keru-vars-damage KIND FILE (KIND:";
  for (const Kind &Each : kKinds) {
    std::cerr << " " << Each.Name;
  }
  std::cerr << ")\n";
  return 2;
}

}  // namespace

int main(int Count, char **Values) {
  if (Count != 3) {
    return Usage();
  }
  const Kind *Chosen = nullptr;
  for (const Kind &Each : kKinds) {
    Chosen = std::strcmp(Values[1], Each.Name) == 0 ? &Each : Chosen;
  }
  if (Chosen == nullptr) {
    return Usage();
  }
  SeededStore Seeded;
  std::vector<Change> Changes;
  if (!Seeded.Start() || !Chosen->Damage(Seeded, Changes)) {
    std::cerr << "keru-vars-damage: the store could not be seeded for " << Chosen->Name << "\n";
    return 1;
  }
  const std::vector<UINT8> &Bytes = Seeded.Flash.Bytes();
  std::ofstream Out(Values[2], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
  Out.close();
  if (!Out) {
    std::cerr << "keru-vars-damage: cannot write " << Values[2] << "\n";
    return 1;
  }
  for (const Change &Each : Changes) {
    std::printf("%llu %o %o\n", static_cast<unsigned long long>(Each.Offset + 1), Each.Before,
                Each.After);
  }
  return 0;
}
