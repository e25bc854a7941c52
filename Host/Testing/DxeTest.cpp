/*
 * Runs each test on a DXE core built over a memory region that the fixture owns, and builds the
 * byte layouts of HII packages for tests to feed to it. SetUp allocates the region once and calls
 * Reboot, which replaces the core but keeps the variable store, so variables carry over from one
 * boot to the next. Reboot also clears the library pointers, so a test that uses them directly
 * must call ConnectLibraries again after each boot. TearDown checks the pool of the last core
 * before destroying it. The package builders nest: StringPackage makes one package, and
 * PackageListBytes or Blob wraps it.
 */
#include "DxeTest.h"

#include "LoadedImageData.h"

#include <Library/PcdLib.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <cstring>
#include <fstream>

namespace keru::test {

namespace {
constexpr UINTN kRegionSize = 8 * 1024 * 1024;
}

void DxeTest::SetUp() {
  MachineTest::SetUp();
  Region.assign(kRegionSize, 0);
  Reboot();
}

void DxeTest::TearDown() {
  // Current is still null when SetUp stopped before its first boot.
  if (Current != nullptr) {
    EXPECT_TRUE(Current->PoolIntact()) << "a pool buffer's guard bytes were overwritten";
    EXPECT_EQ(Current->PoolFaults(), 0u) << "foreign or double pool free, or overwritten guard";
  }
  Current.reset();
}

void DxeTest::Reboot() {
  // The old core has to go before the new one is built, because both use the same Region.
  // Assignment alone would construct the new core first.
  Current.reset();
  dxe::ForgetLibraryData();
  Current = std::make_unique<dxe::DxeCore>(Region.data(), Region.size(), Variables);
  ImageHandle = Current->LoadImage();
}

void DxeTest::ConnectLibraries() {
  gImageHandle = ImageHandle;
  gST = Current->SystemTable();
  gBS = Current->BootServices();
  gRT = Current->RuntimeServices();
  gHiiString = Current->HiiString();
  gHiiDatabase = Current->HiiDatabase();
  gHiiConfigRouting = Current->HiiConfigRouting();
}

std::string DxeTest::LivePool() {
  CHAR8 Text[2048];
  Current->DescribeLivePool(Text, sizeof(Text));
  return Text;
}

UINTN CheckLine(const std::string &SourceFile, const std::string &Condition, UINTN Occurrence) {
  std::ifstream Source(std::string(KERU_SOURCE_DIR) + "/" + SourceFile);
  std::string Line;
  const std::string Plain = "ASSERT (" + Condition + ")";
  const std::string Efi = "ASSERT_EFI_ERROR (" + Condition + ")";
  const std::string Return = "ASSERT_RETURN_ERROR (" + Condition + ")";
  for (UINTN Number = 1; std::getline(Source, Line); ++Number) {
    // Occurrence is decremented only on a line that matches, because && skips it otherwise. It
    // therefore counts matching lines, and an unreadable file gives 0.
    if ((Line.find(Plain) != std::string::npos || Line.find(Efi) != std::string::npos ||
         Line.find(Return) != std::string::npos) &&
        --Occurrence == 0) {
      return Number;
    }
  }
  return 0;
}

namespace {
// Writes little-endian over bytes that must already exist; it does not grow Out.
void Put32(Bytes &Out, UINTN Offset, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; ++Index) {
    Out[Offset + Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}
}  // namespace

Bytes StringPackage(const std::string &Language, const std::vector<std::string> &Texts) {
  Bytes Package(sizeof(EFI_HII_STRING_PACKAGE_HDR), 0);
  Package.insert(Package.end(), Language.begin(), Language.end());
  Package.push_back(0);
  // Taken after the language and its terminator but before any string block, so it is both the
  // header's size and the offset of the first block, which are the two fields filled below.
  const UINT32 HeaderSize = static_cast<UINT32>(Package.size());
  for (const std::string &Text : Texts) {
    Package.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char Character : Text) {
      // Each char becomes one 16-bit unit, low byte first, so "Hi" is stored as 48 00 69 00 after
      // the block type, then two zero bytes.
      Package.push_back(static_cast<UINT8>(Character));
      Package.push_back(0);
    }
    Package.push_back(0);
    Package.push_back(0);
  }
  Package.push_back(EFI_HII_SIBT_END);
  // The length takes the low 24 bits and the package type the top 8, so this must wait until the
  // end block has been added.
  Put32(Package, 0, static_cast<UINT32>(Package.size()) | (EFI_HII_PACKAGE_STRINGS << 24));
  Put32(Package, 4, HeaderSize);
  Put32(Package, 8, HeaderSize);
  return Package;
}

Bytes PackageListBytes(const EFI_GUID &Guid, const std::vector<Bytes> &Packages) {
  Bytes List(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  std::memcpy(List.data(), &Guid, sizeof(Guid));
  for (const Bytes &Package : Packages) {
    List.insert(List.end(), Package.begin(), Package.end());
  }
  // The end package is a bare header: a 24-bit length of 4, then its type.
  List.insert(List.end(), {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END});
  // The length field follows the 16-byte GUID and covers the whole list. One package of 50 bytes
  // gives 20 + 50 + 4 = 74.
  Put32(List, 16, static_cast<UINT32>(List.size()));
  return List;
}

Bytes Blob(const Bytes &Package) {
  Bytes Result(4, 0);
  // The length counts its own four bytes, so a 50-byte package is stored with 54.
  Put32(Result, 0, static_cast<UINT32>(Package.size() + 4));
  Result.insert(Result.end(), Package.begin(), Package.end());
  return Result;
}

std::u16string Utf16(const std::string &Text) {
  // Converts char by char without decoding UTF-8, so the input should be ASCII.
  return std::u16string(Text.begin(), Text.end());
}

std::string Narrow(const CHAR16 *Text) {
  std::string Result;
  if (Text == nullptr) {
    return "<null>";
  }
  for (; *Text != 0; ++Text) {
    Result += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  }
  return Result;
}

}  // namespace keru::test
