// Package lists from blobs, texts in every language, and the splice after a label.
#include <Guid/IfrExtension.h>
#include <Host/Testing/DxeTest.h>
#include <Library/HiiLib.h>

#include <cstring>

namespace {

using keru::test::AssertionLine;
using keru::test::Blob;
using keru::test::Bytes;
using keru::test::CheckLine;
using keru::test::DxeTest;
using keru::test::Narrow;
using keru::test::PackageListBytes;
using keru::test::StringPackage;

constexpr EFI_GUID kListGuid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};
// The two form set GUIDs differ in one digit of the first field, so a comparison that skips that
// field would accept the wrong form set.
constexpr EFI_GUID kFormSetGuid = {0xAAAA0001, 0xBBBB, 0xCCCC, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOtherFormSetGuid = {0xAAAA0002, 0xBBBB, 0xCCCC, {1, 2, 3, 4, 5, 6, 7, 8}};

// The bytes are copied as they lie in memory, which is the layout that packages use on a
// little-endian machine.
Bytes GuidBytes(const EFI_GUID &Guid) {
  Bytes Result(16);
  std::memcpy(Result.data(), &Guid, 16);
  return Result;
}

// A label is a GUID opcode: 0x5F, length 0x15 (21), the 16-byte GUID, a 0 that marks it as a
// label, and the number with its low byte first. Label 1 thus ends in 00 01 00.
Bytes LabelBytes(UINT16 Number) {
  Bytes Label = {0x5F, 0x15};
  const Bytes Guid = GuidBytes(IfrExtensionGuid);
  Label.insert(Label.end(), Guid.begin(), Guid.end());
  Label.insert(Label.end(), {0x00, static_cast<UINT8>(Number), static_cast<UINT8>(Number >> 8)});
  return Label;
}

// A forms package: form set Guid { form FormId { label Label, a text opcode } }.
Bytes FormsPackage(const EFI_GUID &Guid, UINT16 FormId, const Bytes &Label) {
  // The length is unknown until the opcodes are in place, so it starts as 0 and is filled in at
  // the end.
  Bytes Package = {0, 0, 0, EFI_HII_PACKAGE_FORMS};
  // 23 is the form set opcode's length: 2 bytes of header, 16 of GUID and the 5 that follow. 0x80
  // opens its scope.
  Package.insert(Package.end(), {0x0E, 0x80 | 23});
  const Bytes GuidPart = GuidBytes(Guid);
  Package.insert(Package.end(), GuidPart.begin(), GuidPart.end());
  Package.insert(Package.end(), {0x02, 0x00, 0x03, 0x00, 0x00});
  // FormId is cut to its low byte, so ids above 255 cannot be used with this helper.
  Package.insert(Package.end(), {0x01, 0x86, static_cast<UINT8>(FormId), 0x00, 0x04, 0x00});
  Package.insert(Package.end(), Label.begin(), Label.end());
  // This opcode behind the label makes the position matter: an insertion at the end of the form
  // would differ from one right after the label.
  Package.insert(Package.end(), {0x03, 0x08, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00});
  Package.insert(Package.end(), {0x29, 0x02, 0x29, 0x02});
  // One length byte is enough while the package stays below 256 bytes. With a 21-byte label it has
  // 4 + 23 + 6 + 21 + 8 + 4 = 66.
  Package[0] = static_cast<UINT8>(Package.size());
  return Package;
}

class HiiPackageTest : public DxeTest {
 protected:
  // The base class sets up the core first, since the library connects to the services that the
  // core provides.
  void SetUp() override {
    DxeTest::SetUp();
    ConnectLibraries();
  }

  // Lists are registered directly with the database, not through HiiPackageListAdd, so tests of
  // the other functions do not depend on it.
  EFI_HII_HANDLE Register(const std::vector<Bytes> &Packages) {
    Bytes List = PackageListBytes(kListGuid, Packages);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Core().HiiDatabase()->NewPackageList(
            Core().HiiDatabase(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
            ImageHandle, &Handle),
        EFI_SUCCESS);
    return Handle;
  }

  // The first call asks for the size and the second fetches the list. Both count as
  // ExportPackageLists calls, so failures for the code under test are armed after a snapshot is
  // taken.
  Bytes Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(
        Core().HiiDatabase()->ExportPackageLists(Core().HiiDatabase(), Handle, &Size, nullptr),
        EFI_BUFFER_TOO_SMALL);
    Bytes List(Size);
    EXPECT_EQ(Core().HiiDatabase()->ExportPackageLists(
                  Core().HiiDatabase(), Handle, &Size,
                  reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
              EFI_SUCCESS);
    return List;
  }

  std::string Text(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id) {
    CHAR16 Buffer[64];
    UINTN Size = sizeof(Buffer);
    EFI_STATUS Status = Core().HiiString()->GetString(Core().HiiString(), Language, Handle, Id,
                                                      Buffer, &Size, nullptr);
    return Status == EFI_SUCCESS ? Narrow(Buffer) : "<none>";
  }

  // The anchor (a label) and one text opcode to insert after it.
  void *Insertion(UINT16 LabelNumber) {
    // The first opcode in the handle is the anchor to search for and what follows it is the
    // insertion. The caller frees the handle with OpCodeHandleFree.
    void *Handle = OpCodeHandleNew();
    OpCodeEmitLabel(Handle, LabelNumber);
    // The first two bytes are left 0 for the opcode header, which OpCodeEmit fills in. The ids 9,
    // 10 and 11 differ from the 5, 6 and 7 in the form, so the two text opcodes cannot be
    // confused.
    UINT8 Text[8] = {0, 0, 0x09, 0x00, 0x0A, 0x00, 0x0B, 0x00};
    OpCodeEmit(Handle, Text, EFI_IFR_TEXT_OP, sizeof(Text), 0, 0);
    return Handle;
  }
};

// ---- HiiPackageListAdd / HiiPackageListRemove ----------------------------------------------

TEST_F(HiiPackageTest, AddAssemblesTheListInArgumentOrderAndFreesIt) {
  const Bytes Strings = StringPackage("en-US", {"One"});
  const Bytes Forms = FormsPackage(kFormSetGuid, 1, LabelBytes(1));
  const Bytes StringBlob = Blob(Strings);
  // A blob need not be aligned: its length is read byte by byte.
  Bytes Unaligned(1, 0xEE);
  const Bytes FormBlob = Blob(Forms);
  Unaligned.insert(Unaligned.end(), FormBlob.begin(), FormBlob.end());

  // The null pointer ends the argument list; without it the function would go on reading arguments
  // that were not passed.
  EFI_HII_HANDLE Handle =
      HiiPackageListAdd(&kListGuid, ImageHandle, StringBlob.data(), Unaligned.data() + 1, nullptr);
  ASSERT_NE(Handle, nullptr);
  // The exported packages lack the 4-byte blob lengths and stand in the order of the arguments.
  EXPECT_EQ(Export(Handle), PackageListBytes(kListGuid, {Strings, Forms}));
  EXPECT_EQ(Core().PackageList(Handle)->DriverHandle, ImageHandle);
  // The list assembled in pool memory is needed only for the registration, so it must be freed on
  // success too.
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();

  HiiPackageListRemove(Handle);
  EXPECT_EQ(Core().PackageListCount(), 0u);
}

TEST_F(HiiPackageTest, AddReturnsNullWithoutPackagesOrWhenTheDatabaseRefuses) {
  // A length of 4 covers just the length field, so the blob is valid but brings no package.
  // Passing it twice shows that empty blobs do not add up to a list.
  const Bytes Empty = {4, 0, 0, 0};
  EXPECT_EQ(HiiPackageListAdd(&kListGuid, ImageHandle, Empty.data(), Empty.data(), nullptr),
            nullptr);
  EXPECT_EQ(Core().Calls(dxe::Service::NewPackageList), 0u);
  EXPECT_EQ(Core().Calls(dxe::Service::AllocatePool), 0u);

  const Bytes StringBlob = Blob(StringPackage("en-US", {"One"}));
  // The two failures hit different points: first there is no memory for the list, then the list
  // exists and the database turns it down. In the second case the buffer must still be freed.
  Core().FailService(dxe::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(HiiPackageListAdd(&kListGuid, ImageHandle, StringBlob.data(), nullptr), nullptr);
  Core().FailService(dxe::Service::NewPackageList, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(HiiPackageListAdd(&kListGuid, ImageHandle, StringBlob.data(), nullptr), nullptr);
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
  EXPECT_EQ(Core().PackageListCount(), 0u);
}

TEST_F(HiiPackageTest, AddRefusesAShortBlobOrASizeThatDoesNotFitTheList) {
  const Bytes Good = Blob(StringPackage("en-US", {"One"}));
  // A blob's length includes its own 4 bytes, so 0, 2 and 3 are impossible. The large ones
  // overflow the 32-bit list length: 0xFFFFFFF0 less 4, plus 24 for the list header and end
  // package, is 4 GiB plus 4. Two blobs of 0x80000003 give 2 * 0x7FFFFFFF + 24, which wraps to 22
  // and would look like a small list.
  struct {
    const char *Why;
    Bytes First;
    Bytes Second;  // empty: only one blob
  } const Cases[] = {
      {"length 2", {2, 0, 0, 0}, {}},
      {"length 0 after a good blob", Good, {0, 0, 0, 0}},
      {"length 3 before a good blob", {3, 0, 0, 0}, Good},
      // Nothing of these is read past the length: the list could not hold them.
      {"4 GiB less 16 bytes", {0xF0, 0xFF, 0xFF, 0xFF}, {}},
      {"two blobs whose sum wraps", {0x03, 0x00, 0x00, 0x80}, {0x03, 0x00, 0x00, 0x80}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Why);
    // A null pointer in second place ends the list there, so the final argument is then not looked
    // at.
    EXPECT_EQ(HiiPackageListAdd(&kListGuid, ImageHandle, Case.First.data(),
                                Case.Second.empty() ? nullptr : Case.Second.data(), nullptr),
              nullptr);
  }
  // The lengths are judged before any allocation, so no buffer of a wrapped, too small size can
  // come into being.
  EXPECT_EQ(Core().Calls(dxe::Service::AllocatePool), 0u);
  EXPECT_EQ(Core().Calls(dxe::Service::NewPackageList), 0u);
  EXPECT_EQ(Core().PackageListCount(), 0u);
}

TEST_F(HiiPackageTest, RemoveChecksItsHandleAndTheDatabaseStatus) {
  // The expected message quotes the checked expression with NULL already expanded, so renaming the
  // parameter or rewording the check in the library changes the text expected here.
  const std::string Source = "MdeModulePkg/Library/UefiHiiLib/HiiLib.cpp";
  EXPECT_DEAD_LOOP_WITH(
      HiiPackageListRemove(nullptr),
      AssertionLine("MdeModulePkg/Library/UefiHiiLib/HiiLib",
                    CheckLine(Source, "HiiHandle != ((void *) 0)"), "HiiHandle != ((void *) 0)"));
  // The console keeps what the first assertion printed; it is cleared so that the second message
  // is compared alone.
  Machine().ClearConsole();
  // The address of a local variable is a handle that is not null but unknown to the database, so
  // it passes the first check and fails at the status check.
  int Unknown = 0;
  EXPECT_DEAD_LOOP_WITH(HiiPackageListRemove(&Unknown),
                        "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
                            AssertionLine("MdeModulePkg/Library/UefiHiiLib/HiiLib",
                                          CheckLine(Source, "Status"), "!EFI_ERROR (Status)"));
}

// ---- HiiStringAddAllLanguages ---------------------------------------------------------------

struct LanguageCase {
  std::vector<std::string> Languages;
  // This runs parallel to Languages and must have the same length, as both are read with one
  // index.
  std::vector<bool> Receives;  // per language: holds the new text afterwards
  // False means that no language takes the text, and then the function returns id 0.
  bool Registered;
};

TEST_F(HiiPackageTest, TextGoesToEveryLanguageButTheConfigurationOnes) {
  const LanguageCase Cases[] = {
      {{"en-US"}, {true}, true},
      {{"en-US", "x-UEFI-ns", "fr-FR"}, {true, false, true}, true},
      {{"x-UEFI", "x-UEFI-ns"}, {false, false}, false},
      {{"x-UEFIish", "de-DE"}, {false, true}, true},  // every tag that begins with x-UEFI
  };
  for (const LanguageCase &Case : Cases) {
    std::vector<Bytes> Packages;
    for (const std::string &Language : Case.Languages) {
      // Two strings in each package take the ids 1 and 2, so the new text gets id 3.
      Packages.push_back(StringPackage(Language, {"First", "Second"}));
    }
    EFI_HII_HANDLE Handle = Register(Packages);
    const EFI_STRING_ID Id = HiiStringAddAllLanguages(Handle, u"1024x768");
    SCOPED_TRACE(Case.Languages.size() > 1 ? Case.Languages[1] : Case.Languages[0]);
    if (!Case.Registered) {
      EXPECT_EQ(Id, 0);
    } else {
      EXPECT_EQ(Id, 3);
      for (size_t Index = 0; Index < Case.Languages.size(); ++Index) {
        // One id serves all languages of the list. A form opcode stores a single id, and the
        // language is chosen when the text is looked up.
        EXPECT_EQ(Text(Handle, Case.Languages[Index].c_str(), 3),
                  Case.Receives[Index] ? "1024x768" : "<none>")
            << Case.Languages[Index];
      }
    }
    EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
    // Removing the list lets the next case begin with its own languages alone.
    HiiPackageListRemove(Handle);
  }
}

TEST_F(HiiPackageTest, FailuresOfTheStringServicesGiveIdZeroAndFreeTheList) {
  struct {
    dxe::Service Which;
    // Skip lets that many calls succeed first. GetLanguages is called twice, for the size and for
    // the list, so 0 and 1 reach the two calls separately.
    UINT32 Skip;
    EFI_STATUS Status;
  } const Cases[] = {
      {dxe::Service::GetLanguages, 0, EFI_NOT_FOUND},     // size query
      {dxe::Service::GetLanguages, 1, EFI_DEVICE_ERROR},  // the list itself
      {dxe::Service::AllocatePool, 0, EFI_OUT_OF_RESOURCES},
      {dxe::Service::NewString, 0, EFI_OUT_OF_RESOURCES},
      {dxe::Service::SetString, 1, EFI_OUT_OF_RESOURCES},  // the second language
      // A database that reports success without assigning an id must not make it spin.
      {dxe::Service::NewString, 0, EFI_SUCCESS},
  };
  // Two languages are needed to reach a failure after the text has gone into the first one.
  EFI_HII_HANDLE Handle =
      Register({StringPackage("en-US", {"First"}), StringPackage("fr-FR", {"Premier"})});
  for (const auto &Case : Cases) {
    // A failure that a case did not use up must not strike in the next one.
    Core().ClearFailures();
    Core().FailService(Case.Which, Case.Status, Case.Skip);
    // Id 0 is returned even when a language already took the text, so a caller never gets an id
    // that is valid in some languages only.
    EXPECT_EQ(HiiStringAddAllLanguages(Handle, u"800x600"), 0)
        << static_cast<int>(Case.Which) << "/" << Case.Skip;
    EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
  }
}

TEST_F(HiiPackageTest, TextNeedsAHandle) {
  const std::string Path = "MdeModulePkg/Library/UefiHiiLib/HiiString";
  // A null handle is a caller's error and stops in an assertion, unlike the service failures
  // above, which are reported through id 0.
  EXPECT_DEAD_LOOP_WITH(HiiStringAddAllLanguages(nullptr, u"x"),
                        AssertionLine(Path, CheckLine(Path + ".cpp", "HiiHandle != ((void *) 0)"),
                                      "HiiHandle != ((void *) 0)"));
}

// ---- HiiFormInsertAfterLabel ----------------------------------------------------------------

TEST_F(HiiPackageTest, InsertPutsTheOpcodesRightAfterTheLabel) {
  // The string package in front shows that packages of another type are passed over in the search
  // and copied unchanged.
  const Bytes Strings = StringPackage("en-US", {"One"});
  EFI_HII_HANDLE Handle = Register({Strings, FormsPackage(kFormSetGuid, 1, LabelBytes(1))});
  void *Anchor = Insertion(1);
  ASSERT_EQ(HiiFormInsertAfterLabel(Handle, &kFormSetGuid, 1, Anchor), EFI_SUCCESS);
  // The anchor is freed before the result is looked at, so the registered form cannot depend on
  // the handle's memory.
  OpCodeHandleFree(Anchor);

  Bytes Forms = FormsPackage(kFormSetGuid, 1, LabelBytes(1));
  const Bytes Label = LabelBytes(1);
  // The iterator moves past the 21 label bytes, so the insertion comes between the label and the
  // text opcode behind it.
  const auto At =
      std::search(Forms.begin(), Forms.end(), Label.begin(), Label.end()) + Label.size();
  Forms.insert(At, {0x03, 0x08, 0x09, 0x00, 0x0A, 0x00, 0x0B, 0x00});
  // The package length has to grow with the insertion, here from 66 to 74. The list length in the
  // header grows by the same 8 bytes.
  Forms[0] = static_cast<UINT8>(Forms.size());
  EXPECT_EQ(Export(Handle), PackageListBytes(kListGuid, {Strings, Forms}));
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
}

TEST_F(HiiPackageTest, InsertChangesNothingWithoutAMatchingLabel) {
  struct {
    const char *Why;
    // These three fields describe the registered form. The call below asks for the same form set,
    // form 1 and label 1 throughout, so a case differs from the request in one point.
    EFI_GUID FormSet;
    EFI_FORM_ID FormId;
    Bytes Label;
  } const Cases[] = {
      {"another form set", kOtherFormSetGuid, 1, LabelBytes(1)},
      {"another form", kFormSetGuid, 2, LabelBytes(1)},
      {"another label number", kFormSetGuid, 1, LabelBytes(2)},
      {"the label with its scope bit set", kFormSetGuid, 1,
       [] {
         Bytes Label = LabelBytes(1);
         // The length byte turns from 0x15 into 0x95 while GUID and number stay the same. The
         // label must match as a whole, so comparing the number alone would not do.
         Label[1] |= 0x80;
         return Label;
       }()},
  };
  for (const auto &Case : Cases) {
    EFI_HII_HANDLE Handle = Register({FormsPackage(Case.FormSet, Case.FormId, Case.Label)});
    const Bytes Before = Export(Handle);
    void *Anchor = Insertion(1);
    EXPECT_EQ(HiiFormInsertAfterLabel(Handle, &kFormSetGuid, 1, Anchor), EFI_NOT_FOUND) << Case.Why;
    OpCodeHandleFree(Anchor);
    EXPECT_EQ(Export(Handle), Before) << Case.Why;
    // The database is not touched without a match; an update with unchanged content would already
    // count as a failure here.
    EXPECT_EQ(Core().Calls(dxe::Service::UpdatePackageList), 0u) << Case.Why;
    EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
    HiiPackageListRemove(Handle);
  }
}

TEST_F(HiiPackageTest, InsertTreatsMalformedExportedDataAsNoLabel) {
  struct {
    const char *Why;
    // 4 + 23 + 1 is 28: past the package header and the form set opcode lies the form opcode, and
    // its second byte is the length. Length 0 would keep a walk on the same spot for ever, and
    // 0x7F (127) reaches beyond the 66-byte package. Offset 0 is the low byte of the package
    // length, where 0xF0 passes the end of the list and 2 is less than the 4-byte header.
    UINTN Offset;  // into the forms package
    UINT8 Value;
  } const Cases[] = {
      {"an opcode of length 0 before the label", 4 + 23 + 1, 0x00},
      {"an opcode running past its package", 4 + 23 + 1, 0x7F},
      {"a package length running past the list", 0, 0xF0},
      {"a package length below its header", 0, 0x02},
  };
  for (const auto &Case : Cases) {
    EFI_HII_HANDLE Handle = Register({FormsPackage(kFormSetGuid, 1, LabelBytes(1))});
    // Corrupt the stored copy, as a faulty database would export it.
    auto *Stored = const_cast<dxe::PackageListRecord *>(Core().PackageList(Handle));
    // The change is made after registration, so that the well-formed list is accepted first and
    // the bad byte appears in the export.
    Stored->Packages[0].Bytes[Case.Offset] = Case.Value;
    // The snapshot already contains the bad byte, so the later comparison shows that the function
    // did not alter the data further.
    const Bytes Before = Export(Handle);
    void *Anchor = Insertion(1);
    EXPECT_EQ(HiiFormInsertAfterLabel(Handle, &kFormSetGuid, 1, Anchor), EFI_NOT_FOUND) << Case.Why;
    OpCodeHandleFree(Anchor);
    EXPECT_EQ(Export(Handle), Before) << Case.Why;
    // A walk that trusted a bad length could write outside its buffers without changing the
    // result; the pool check catches that.
    EXPECT_TRUE(Core().PoolIntact()) << Case.Why;
    EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
    HiiPackageListRemove(Handle);
  }
}

TEST_F(HiiPackageTest, InsertHappensOnceEvenWhenTwoFormsPackagesHoldTheLabel) {
  const Bytes Forms = FormsPackage(kFormSetGuid, 1, LabelBytes(1));
  // The same package registered twice gives two places that match.
  EFI_HII_HANDLE Handle = Register({Forms, Forms});
  void *Anchor = OpCodeHandleNew();
  OpCodeEmitLabel(Anchor, 1);
  // An insertion larger than the anchor: two insertions would not fit the new list.
  for (int Index = 0; Index < 20; ++Index) {
    OpCodeEmitEnd(Anchor);
  }
  ASSERT_EQ(HiiFormInsertAfterLabel(Handle, &kFormSetGuid, 1, Anchor), EFI_SUCCESS);
  OpCodeHandleFree(Anchor);
  const Bytes List = Export(Handle);
  // Twenty end opcodes of 2 bytes make 40. A second insertion would add 80, and the anchor's own
  // 21 bytes are not inserted again.
  EXPECT_EQ(List.size(), PackageListBytes(kListGuid, {Forms, Forms}).size() + 40);
  EXPECT_TRUE(Core().PoolIntact());
}

TEST_F(HiiPackageTest, InsertReportsEveryServiceFailureAndFreesItsBuffers) {
  struct {
    dxe::Service Which;
    UINT32 Skip;
    EFI_STATUS Status;
    // The expected status equals the injected one in each row: the function passes a service's
    // error on without translating it.
    EFI_STATUS Expected;
  } const Cases[] = {
      {dxe::Service::ExportPackageLists, 0, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {dxe::Service::ExportPackageLists, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {dxe::Service::AllocatePool, 0, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {dxe::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {dxe::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {dxe::Service::UpdatePackageList, 0, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
  };
  EFI_HII_HANDLE Handle = Register({FormsPackage(kFormSetGuid, 1, LabelBytes(1))});
  const Bytes Before = Export(Handle);
  // One anchor serves all the cases, so a failed insertion must leave the handle usable and must
  // not free it.
  void *Anchor = Insertion(1);
  for (const auto &Case : Cases) {
    Core().ClearFailures();
    // The two export rows fail the size query and the real export in turn. The AllocatePool rows
    // fail the first, second and third allocation, so the buffers obtained before the failing one
    // have to be released.
    Core().FailService(Case.Which, Case.Status, Case.Skip);
    EXPECT_EQ(HiiFormInsertAfterLabel(Handle, &kFormSetGuid, 1, Anchor), Case.Expected)
        << static_cast<int>(Case.Which) << "/" << Case.Skip;
    EXPECT_EQ(Core().LivePoolBuffers(), 2u) << LivePool();  // only the anchor handle
  }
  OpCodeHandleFree(Anchor);
  // After six failed attempts the form is unchanged. That includes the last case, where the new
  // list was complete and the database refused it.
  EXPECT_EQ(Export(Handle), Before);
}

}  // namespace
