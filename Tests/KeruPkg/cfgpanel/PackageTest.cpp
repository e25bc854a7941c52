// The stored form set: both package blobs and the device path, byte for byte, and the package
// list that the driver registers from them.
#include "CfgpanelTest.h"

#include <cstring>

namespace {

using keru::test::Bytes;
using keru::test::CfgpanelTest;

// The object is compared as raw bytes, so padding inside a package structure or a field of the
// wrong width shows as a difference.
Bytes Of(const void *Data, UINTN Size) {
  const auto *Begin = static_cast<const UINT8 *>(Data);
  return Bytes(Begin, Begin + Size);
}

// Joining parts lets a listing keep one opcode to a row, which makes a differing byte easy to
// assign to its opcode.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Result;
  for (const Bytes &Part : Parts) {
    Result.insert(Result.end(), Part.begin(), Part.end());
  }
  return Result;
}

// The form package as listed: blob length, package header, then opcodes 1 to 14.
class CfgpanelPackageTest : public CfgpanelTest {};

// The blob length 0xB2 (178) counts its own 4 bytes, the package length 0xAE (174) does not. In an
// opcode's second byte the top bit opens a scope: 0xA7 is length 39 with a scope, closed by a
// later 0x29 0x02. The last row closes the discard action, the form and the form set. A changed
// opcode length must be carried into both lengths.
const Bytes kFormBlob = Cat({
    {0xB2, 0x00, 0x00, 0x00},
    {0xAE, 0x00, 0x00, 0x02},
    {0x0E, 0xA7, 0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C, 0x87, 0xAC, 0x3B,
     0x08, 0x4A, 0x63, 0x04, 0xB1, 0x02, 0x00, 0x03, 0x00, 0x01, 0x71, 0x99, 0x03,
     0x93, 0x45, 0x85, 0x04, 0x4B, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E},
    {0x5C, 0x06, 0x00, 0x00, 0x00, 0x00},
    {0x5C, 0x06, 0x00, 0x00, 0x01, 0x00},
    {0x24, 0x24, 0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C, 0x87, 0xAC,
     0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1, 0x01, 0x00, 0x24, 0x00, 0x4D, 0x61,
     0x69, 0x6E, 0x46, 0x6F, 0x72, 0x6D, 0x53, 0x74, 0x61, 0x74, 0x65, 0x00},
    {0x01, 0x86, 0x01, 0x00, 0x04, 0x00},
    {0x1C, 0x90, 0x05, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10,
     0x00},
    {0x29, 0x02},
    {0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2,
     0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00, 0x01, 0x00},
    {0x0C, 0x8F, 0x09, 0x00, 0x09, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x00},
    {0x29, 0x02},
    {0x0C, 0x8F, 0x0A, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x00},
    {0x29, 0x02, 0x29, 0x02, 0x29, 0x02},
});

// One string block is the type byte 0x14, the characters as 16-bit little-endian units and a
// 16-bit zero. "AB" becomes 14 41 00 42 00 00 00. The high byte is fixed at 0, so the texts must
// be plain ASCII.
Bytes Ucs2Block(const std::string &Text) {
  Bytes Block = {0x14};
  for (char Character : Text) {
    Block.insert(Block.end(), {static_cast<UINT8>(Character), 0x00});
  }
  Block.insert(Block.end(), {0x00, 0x00});
  return Block;
}

// The position gives the string id, starting at 1: the form set title is id 2 and the commit
// action's prompt is id 9. Inserting or reordering a text shifts the ids that the form opcodes
// refer to.
const std::vector<std::string> kTexts = {
    "English",
    "KERU Platform Configuration",
    "Change various KERU platform settings.",
    "KERU Settings",
    "Preferred Resolution at Next Boot",
    "The preferred resolution of the Graphics Console at next boot. It might be unset, or even "
    "invalid (hence ignored) wrt. the video RAM size.",
    "Change Preferred Resolution for Next Boot",
    "You can specify a new preference for the Graphics Console here. The list is filtered "
    "against the video RAM size.",
    "Commit Changes and Exit",
    "Discard Changes and Exit",
};

// 52 appears twice, as header size and as offset of the first string block: 4 bytes of package
// header, 8 for these two fields, 32 for the window, 2 for the name id and 6 for "en-US" with its
// terminator.
Bytes StringBlob() {
  Bytes Blob = {0xE7, 0x03, 0x00, 0x00,  // blob length 999
                0xE3, 0x03, 0x00, 0x04,  // package length 995, strings
                52,   0,    0,    0,    52, 0, 0, 0};
  Blob.insert(Blob.end(), 32, 0x00);      // LanguageWindow
  Blob.insert(Blob.end(), {0x01, 0x00});  // LanguageName: string 1
  Blob.insert(Blob.end(), {'e', 'n', '-', 'U', 'S', 0});
  for (const std::string &Text : kTexts) {
    const Bytes Block = Ucs2Block(Text);
    Blob.insert(Blob.end(), Block.begin(), Block.end());
  }
  // A block of type 0 ends the string list. It is the last of the 995 bytes.
  Blob.push_back(0x00);
  return Blob;
}

TEST_F(CfgpanelPackageTest, FormPackageMatchesTheListing) {
  EXPECT_EQ(Of(&SettingsFormPackage, sizeof(SettingsFormPackage)), kFormBlob);
}

TEST_F(CfgpanelPackageTest, StringPackageMatchesTheListing) {
  const Bytes Expected = StringBlob();
  // The expectation is built from texts, so its length is checked against the fixed 999 first; a
  // typing error here is then not mistaken for one in the driver.
  ASSERT_EQ(Expected.size(), 999u);
  EXPECT_EQ(Of(&SettingsStringPackage, sizeof(SettingsStringPackage)), Expected);
}

// The image carries the strings one byte a character; widened, they are the listing again, and
// nothing is written past the blob.
TEST_F(CfgpanelPackageTest, PackedStringsUnpackToTheStringPackage) {
  // After lies directly behind the blob and serves as a guard area for writes that run too far.
  struct {
    SettingsStringPackageBlob Blob;
    UINT8 After[8];
  } Target;
  // A fill other than zero also exposes bytes that the unpacking leaves unwritten: many bytes of
  // the package are 0x00 and would look right in cleared memory.
  std::memset(&Target, 0xA5, sizeof(Target));
  EXPECT_EQ(UnpackStringPackage(&Target.Blob), &Target.Blob);
  EXPECT_EQ(Of(&Target.Blob, sizeof(Target.Blob)), StringBlob());
  EXPECT_EQ(Of(Target.After, sizeof(Target.After)), Bytes(sizeof(Target.After), 0xA5));
}

TEST_F(CfgpanelPackageTest, DevicePathIsOneVendorNodeAndTheEnd) {
  // The vendor node is 0x14 (20) bytes long, 4 of header and 16 of GUID, followed by the 4-byte
  // end node. The GUID is the same one that heads the registered package list.
  const Bytes Expected = {0x01, 0x04, 0x14, 0x00, 0xDF, 0xC5, 0xDC, 0xD9, 0x07, 0x40, 0x5E, 0x43,
                          0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(Of(&SettingsDevicePath, sizeof(SettingsDevicePath)), Expected);
}

TEST_F(CfgpanelPackageTest, RegisteredListHoldsStringsThenFormsThenTheEnd) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  UINTN Size = 0;
  auto *Database = Core().HiiDatabase();
  // The first call passes size 0 and no buffer, so it fails by design and reports the size needed
  // for the second.
  ASSERT_EQ(Database->ExportPackageLists(Database, SettingsHiiHandle, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  Bytes List(Size);
  ASSERT_EQ(
      Database->ExportPackageLists(Database, SettingsHiiHandle, &Size,
                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
      EFI_SUCCESS);
  const Bytes Strings = StringBlob();
  // No graphics output is installed here, so the forms are still the stored ones. The first 4
  // bytes of both blobs are dropped, since a blob's length field does not belong in a package
  // list. The final four bytes are an empty package of type 0xDF that ends the list.
  const Bytes Expected = Cat({{0xDF, 0xC5, 0xDC, 0xD9, 0x07, 0x40, 0x5E, 0x43, 0x90, 0x98, 0x89,
                               0x70, 0x93, 0x55, 0x04, 0xB2},
                              {0xA9, 0x04, 0x00, 0x00},  // 20 + 995 + 174 + 4 = 1193
                              Bytes(Strings.begin() + 4, Strings.end()),
                              Bytes(kFormBlob.begin() + 4, kFormBlob.end()),
                              {0x04, 0x00, 0x00, 0xDF}});
  EXPECT_EQ(List, Expected);
  EXPECT_EQ(Core().PackageList(SettingsHiiHandle)->DriverHandle, ImageHandle);
}

}  // namespace
