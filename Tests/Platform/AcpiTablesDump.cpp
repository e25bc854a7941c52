// keru-acpitables: builds the test core's ACPI tables on the host, as the core builds them
// for a machine, and writes each table into a directory for Debian's acpica-tools.
//
//   keru-acpitables pc|q35 PROCESSORS DIR
//
// The tables are found the way an operating system finds them: from the RSDP through the
// XSDT to each table, from the FADT to the DSDT and the FACS. Each is checked on the way
// (signature, length inside the area, checksum) and written as DIR/<signature>.dat in
// lower case (rsdp, xsdt, facp, dsdt, facs, apic, mcfg). Exit status 0 when every table was
// found and sound, 1 otherwise (with the reason), 2 on a usage error.
#include "Acpi/AcpiTables.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace keru::platform;

struct Region {
  std::vector<UINT8> Bytes;
  UINT64 Address;
};

class TableWalk {
 public:
  TableWalk(const Region &Tables, const Region &Nvs, std::string Directory)
      : mRegions{&Tables, &Nvs}, mDirectory(std::move(Directory)) {}

  // The bytes at Address, Length long, inside one of the areas; nullptr otherwise.
  const UINT8 *At(UINT64 Address, UINT64 Length) const {
    for (const Region *Area : mRegions) {
      if (Address >= Area->Address && Length <= Area->Bytes.size() &&
          Address - Area->Address <= Area->Bytes.size() - Length) {
        return Area->Bytes.data() + (Address - Area->Address);
      }
    }
    return nullptr;
  }

  // Checks and writes the table at Address (its length at LengthOffset); its bytes or nullptr.
  const UINT8 *Take(const char *Signature, UINT64 Address, UINTN LengthOffset, UINTN ChecksumEnd) {
    const UINT8 *Head = At(Address, LengthOffset + 4);
    if (Head == nullptr) {
      return Fail(Signature, Address, "outside the table areas");
    }
    UINT32 Length = 0;
    std::memcpy(&Length, Head + LengthOffset, 4);
    const UINT8 *Table = At(Address, Length);
    if (Table == nullptr || Length < LengthOffset + 4) {
      return Fail(Signature, Address, "a length that does not fit its area");
    }
    if (std::memcmp(Table, Signature, std::strlen(Signature)) != 0) {
      return Fail(Signature, Address, "another signature");
    }
    UINT8 Sum = 0;
    for (UINTN Index = 0; Index < (ChecksumEnd != 0 ? ChecksumEnd : Length); Index++) {
      Sum = (UINT8)(Sum + Table[Index]);
    }
    if (Sum != 0 && std::strcmp(Signature, "FACS") != 0) {
      return Fail(Signature, Address, "a checksum that does not sum to zero");
    }
    std::string Name = "rsdp";
    if (std::strcmp(Signature, "RSD PTR ") != 0) {
      Name.clear();
      for (UINTN Index = 0; Index < 4; Index++) {
        Name += (char)std::tolower(Signature[Index]);
      }
    }
    std::ofstream Out(mDirectory + "/" + Name + ".dat", std::ios::binary);
    Out.write((const char *)Table, Length);
    if (!Out) {
      return Fail(Signature, Address, "no file written");
    }
    std::printf("%.4s at 0x%llX, %u bytes\n", Signature, (unsigned long long)Address, Length);
    return Table;
  }

  bool Failed() const { return mFailed; }

 private:
  const UINT8 *Fail(const char *Signature, UINT64 Address, const char *Why) {
    std::fprintf(stderr, "keru-acpitables: %s at 0x%llX: %s\n", Signature,
                 (unsigned long long)Address, Why);
    mFailed = true;
    return nullptr;
  }

  const Region *mRegions[2];
  std::string mDirectory;
  bool mFailed = false;
};

template <typename T>
T Field(const UINT8 *Table, UINTN Offset) {
  T Value;
  std::memcpy(&Value, Table + Offset, sizeof(T));
  return Value;
}

// From the RSDP to every table. The offsets are the ACPI 2.0 ones: RSDP XsdtAddress at 24,
// Length at 20, the first 20 bytes checksummed alone; FADT FIRMWARE_CTRL at 36, DSDT at 40,
// X_FIRMWARE_CTRL at 132, X_DSDT at 140.
bool WalkTables(TableWalk &Walk, UINT64 Rsdp) {
  const UINT8 *Root = Walk.Take("RSD PTR ", Rsdp, 20, 0);
  if (Root == nullptr || Walk.At(Rsdp, 20) == nullptr) {
    return false;
  }
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < 20; Index++) {
    Sum = (UINT8)(Sum + Root[Index]);
  }
  if (Sum != 0) {
    std::fprintf(stderr, "keru-acpitables: the RSDP's first 20 bytes do not sum to zero\n");
    return false;
  }
  const UINT8 *Xsdt = Walk.Take("XSDT", Field<UINT64>(Root, 24), 4, 0);
  if (Xsdt == nullptr) {
    return false;
  }
  const UINT32 Entries = (Field<UINT32>(Xsdt, 4) - 36) / 8;
  bool FoundFadt = false;
  for (UINT32 Index = 0; Index < Entries; Index++) {
    const UINT64 Address = Field<UINT64>(Xsdt, 36 + 8 * Index);
    const UINT8 *Head = Walk.At(Address, 4);
    if (Head == nullptr) {
      std::fprintf(stderr, "keru-acpitables: XSDT entry %u at 0x%llX is outside the areas\n", Index,
                   (unsigned long long)Address);
      return false;
    }
    const std::string Signature((const char *)Head, 4);
    const UINT8 *Table = Walk.Take(Signature.c_str(), Address, 4, 0);
    if (Table == nullptr) {
      return false;
    }
    if (Signature == "FACP") {
      FoundFadt = true;
      const UINT64 Facs =
          Field<UINT64>(Table, 132) != 0 ? Field<UINT64>(Table, 132) : Field<UINT32>(Table, 36);
      const UINT64 Dsdt =
          Field<UINT64>(Table, 140) != 0 ? Field<UINT64>(Table, 140) : Field<UINT32>(Table, 40);
      if (Walk.Take("DSDT", Dsdt, 4, 0) == nullptr || Walk.Take("FACS", Facs, 4, 0) == nullptr) {
        return false;
      }
    }
  }
  if (!FoundFadt) {
    std::fprintf(stderr, "keru-acpitables: no FADT in the XSDT\n");
  }
  return FoundFadt && !Walk.Failed();
}

}  // namespace

int main(int Count, char **Arguments) {
  if (Count != 4 ||
      (std::strcmp(Arguments[1], "pc") != 0 && std::strcmp(Arguments[1], "q35") != 0) ||
      std::atoi(Arguments[2]) < 1 || std::atoi(Arguments[2]) > 64) {
    std::fprintf(stderr, "usage: keru-acpitables pc|q35 PROCESSORS DIR\n");
    return 2;
  }
  const AcpiPlatform Platform{std::strcmp(Arguments[1], "q35") == 0,
                              (UINT32)std::atoi(Arguments[2])};
  Region Tables{std::vector<UINT8>(kAcpiTablesSize), kAcpiTablesBase};
  Region Nvs{std::vector<UINT8>(kAcpiNvsSize), kAcpiNvsBase};
  const AcpiMemory Memory{Tables.Bytes.data(), Tables.Address, Tables.Bytes.size(),
                          Nvs.Bytes.data(),    Nvs.Address,    Nvs.Bytes.size()};
  const UINT64 Rsdp = BuildAcpiTablesIn(Platform, Memory);
  if (Rsdp == 0) {
    std::fprintf(stderr, "keru-acpitables: the tables do not fit their area\n");
    return 1;
  }
  TableWalk Walk(Tables, Nvs, Arguments[3]);
  return WalkTables(Walk, Rsdp) ? 0 : 1;
}
