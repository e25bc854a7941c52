// The "KERU Settings" form set as constant data: the forms package (IFR), the English
// strings package, each stored as a package blob (a 4-byte blob length, then the package),
// and the vendor device path that names the driver's configuration to the setup browser.
//
// Everything here is constexpr: the image has no constructors, and the layouts are checked
// by the compiler against the sizes that the setup browser and the HII database see.
#pragma once

#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/IfrExtension.h>
#include <Protocol/DevicePath.h>
#include <Uefi/HiiIfr.h>

// Form set and varstore GUID; also the vendor GUID of the variable "PlatformConfig".
inline constexpr EFI_GUID PlatformSettingsGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
// Package list GUID and vendor GUID of SettingsDevicePath.
inline constexpr EFI_GUID SettingsPackageListGuid = {
    0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}};

inline constexpr EFI_FORM_ID SettingsFormId = 1;
inline constexpr EFI_VARSTORE_ID MainFormStateId = 1;
inline constexpr UINT16 ResolutionLabel = 1;

inline constexpr EFI_QUESTION_ID CurrentResolutionQuestion = 1;
inline constexpr EFI_QUESTION_ID NextResolutionQuestion = 2;
inline constexpr EFI_QUESTION_ID CommitExitQuestion = 3;
inline constexpr EFI_QUESTION_ID DiscardExitQuestion = 4;

// String ids, in the order of the strings package.
enum SettingsStringId : EFI_STRING_ID {
  kStringLanguageName = 1,
  kStringFormSetTitle,
  kStringFormSetHelp,
  kStringFormTitle,
  kStringCurrentResolutionPrompt,
  kStringCurrentResolutionHelp,
  kStringNextResolutionPrompt,
  kStringNextResolutionHelp,
  kStringCommitExit,
  kStringDiscardExit,
};

// The varstore "MainFormState": what the browser reads and writes through the driver.
struct MainFormState {
  CHAR16 CurrentResolutionText[16];
  UINT32 NextResolutionIndex;
};
static_assert(sizeof(MainFormState) == 36);
static_assert(__builtin_offsetof(MainFormState, NextResolutionIndex) == 32);

inline constexpr CHAR8 kMainFormStateName[] = "MainFormState";

#pragma pack(push, 1)

struct SettingsFormPackageBlob {
  UINT32 BlobLength;
  EFI_HII_PACKAGE_HEADER Header;
  EFI_IFR_FORM_SET FormSet;
  EFI_GUID FormSetClassGuid;
  EFI_IFR_DEFAULTSTORE StandardDefaults;
  EFI_IFR_DEFAULTSTORE ManufacturingDefaults;
  EFI_IFR_VARSTORE VarStore;
  CHAR8 VarStoreName[sizeof(kMainFormStateName)];
  EFI_IFR_FORM Form;
  EFI_IFR_STRING CurrentResolution;
  EFI_IFR_END CurrentResolutionEnd;
  IfrExtensionLabel ResolutionLabelOpCode;
  EFI_IFR_ACTION CommitExit;
  EFI_IFR_END CommitExitEnd;
  EFI_IFR_ACTION DiscardExit;
  EFI_IFR_END DiscardExitEnd;
  EFI_IFR_END FormEnd;
  EFI_IFR_END FormSetEnd;
};

// One EFI_HII_SIBT_STRING_UCS2 block: the block type, then the NUL-terminated text.
template <UINTN N>
struct Ucs2StringBlock {
  UINT8 BlockType;
  CHAR16 Text[N];
};

#pragma pack(pop)

template <UINTN N>
constexpr Ucs2StringBlock<N> Ucs2String(const CHAR16 (&Text)[N]) {
  Ucs2StringBlock<N> Block{};
  Block.BlockType = EFI_HII_SIBT_STRING_UCS2;
  for (UINTN Index = 0; Index < N; ++Index) {
    Block.Text[Index] = Text[Index];
  }
  return Block;
}

namespace settings_text {
inline constexpr CHAR16 LanguageName[] = u"English";
inline constexpr CHAR16 FormSetTitle[] = u"KERU Platform Configuration";
inline constexpr CHAR16 FormSetHelp[] = u"Change various KERU platform settings.";
inline constexpr CHAR16 FormTitle[] = u"KERU Settings";
inline constexpr CHAR16 CurrentResolutionPrompt[] = u"Preferred Resolution at Next Boot";
inline constexpr CHAR16 CurrentResolutionHelp[] =
    u"The preferred resolution of the Graphics Console at next boot. It might be unset, or "
    u"even invalid (hence ignored) wrt. the video RAM size.";
inline constexpr CHAR16 NextResolutionPrompt[] = u"Change Preferred Resolution for Next Boot";
inline constexpr CHAR16 NextResolutionHelp[] =
    u"You can specify a new preference for the Graphics Console here. The list is filtered "
    u"against the video RAM size.";
inline constexpr CHAR16 CommitExit[] = u"Commit Changes and Exit";
inline constexpr CHAR16 DiscardExit[] = u"Discard Changes and Exit";

template <const auto &Text>
using Block = Ucs2StringBlock<sizeof(Text) / sizeof(CHAR16)>;
}  // namespace settings_text

inline constexpr CHAR8 kSettingsLanguage[] = "en-US";

#pragma pack(push, 1)
struct SettingsStringPackageBlob {
  UINT32 BlobLength;
  EFI_HII_STRING_PACKAGE_HDR Header;
  CHAR8 Language[sizeof(kSettingsLanguage)];
  settings_text::Block<settings_text::LanguageName> LanguageName;
  settings_text::Block<settings_text::FormSetTitle> FormSetTitle;
  settings_text::Block<settings_text::FormSetHelp> FormSetHelp;
  settings_text::Block<settings_text::FormTitle> FormTitle;
  settings_text::Block<settings_text::CurrentResolutionPrompt> CurrentResolutionPrompt;
  settings_text::Block<settings_text::CurrentResolutionHelp> CurrentResolutionHelp;
  settings_text::Block<settings_text::NextResolutionPrompt> NextResolutionPrompt;
  settings_text::Block<settings_text::NextResolutionHelp> NextResolutionHelp;
  settings_text::Block<settings_text::CommitExit> CommitExit;
  settings_text::Block<settings_text::DiscardExit> DiscardExit;
  UINT8 End;
};

struct SettingsDevicePathRecord {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

static_assert(sizeof(SettingsFormPackageBlob) == 178);
static_assert(__builtin_offsetof(SettingsFormPackageBlob, ResolutionLabelOpCode) == 4 + 4 + 111);
static_assert(sizeof(SettingsStringPackageBlob) == 999);
static_assert(__builtin_offsetof(SettingsStringPackageBlob, LanguageName) == 4 + 52);
static_assert(sizeof(SettingsDevicePathRecord) == 24);

namespace settings_detail {

constexpr EFI_IFR_OP_HEADER OpHeader(UINT8 OpCode, UINTN Length, BOOLEAN Scope) {
  return {OpCode, static_cast<UINT8>(Length), static_cast<UINT8>(Scope ? 1 : 0)};
}

constexpr EFI_IFR_QUESTION_HEADER Question(EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                           EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                           UINT16 VarStoreInfo, UINT8 Flags) {
  EFI_IFR_QUESTION_HEADER Header{};
  Header.Header = {Prompt, Help};
  Header.QuestionId = QuestionId;
  Header.VarStoreId = VarStoreId;
  Header.VarStoreInfo.VarOffset = VarStoreInfo;
  Header.Flags = Flags;
  return Header;
}

template <UINTN N>
constexpr void CopyAscii(CHAR8 (&To)[N], const CHAR8 (&From)[N]) {
  for (UINTN Index = 0; Index < N; ++Index) {
    To[Index] = From[Index];
  }
}

constexpr SettingsFormPackageBlob MakeFormPackage() {
  SettingsFormPackageBlob Blob{};
  Blob.BlobLength = sizeof(SettingsFormPackageBlob);
  Blob.Header = {sizeof(SettingsFormPackageBlob) - sizeof(UINT32), EFI_HII_PACKAGE_FORMS};
  // One class GUID follows the form set opcode.
  Blob.FormSet = {OpHeader(EFI_IFR_FORM_SET_OP, sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_GUID), TRUE),
                  PlatformSettingsGuid, kStringFormSetTitle, kStringFormSetHelp, 1};
  Blob.FormSetClassGuid = EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
  Blob.StandardDefaults = {OpHeader(EFI_IFR_DEFAULTSTORE_OP, sizeof(EFI_IFR_DEFAULTSTORE), FALSE),
                           0, EFI_HII_DEFAULT_CLASS_STANDARD};
  Blob.ManufacturingDefaults = {
      OpHeader(EFI_IFR_DEFAULTSTORE_OP, sizeof(EFI_IFR_DEFAULTSTORE), FALSE), 0,
      EFI_HII_DEFAULT_CLASS_MANUFACTURING};
  Blob.VarStore = {
      OpHeader(EFI_IFR_VARSTORE_OP, sizeof(EFI_IFR_VARSTORE) + sizeof(kMainFormStateName), FALSE),
      PlatformSettingsGuid, MainFormStateId, sizeof(MainFormState)};
  CopyAscii(Blob.VarStoreName, kMainFormStateName);
  Blob.Form = {OpHeader(EFI_IFR_FORM_OP, sizeof(EFI_IFR_FORM), TRUE), SettingsFormId,
               kStringFormTitle};
  // Read-only: the text shows the stored preference, the browser cannot change it.
  Blob.CurrentResolution = {
      OpHeader(EFI_IFR_STRING_OP, sizeof(EFI_IFR_STRING), TRUE),
      Question(kStringCurrentResolutionPrompt, kStringCurrentResolutionHelp,
               CurrentResolutionQuestion, MainFormStateId,
               __builtin_offsetof(MainFormState, CurrentResolutionText), EFI_IFR_FLAG_READ_ONLY),
      0, sizeof(MainFormState::CurrentResolutionText) / sizeof(CHAR16), 0};
  Blob.CurrentResolutionEnd = {OpHeader(EFI_IFR_END_OP, sizeof(EFI_IFR_END), FALSE)};
  Blob.ResolutionLabelOpCode = {OpHeader(EFI_IFR_GUID_OP, sizeof(IfrExtensionLabel), FALSE),
                                IfrExtensionGuid, LabelExtendOpCode, ResolutionLabel};
  // The actions have no storage (VarStoreInfo 0xFFFF); the driver answers them in Callback.
  Blob.CommitExit = {OpHeader(EFI_IFR_ACTION_OP, sizeof(EFI_IFR_ACTION), TRUE),
                     Question(kStringCommitExit, kStringCommitExit, CommitExitQuestion, 0, 0xFFFF,
                              EFI_IFR_FLAG_CALLBACK),
                     0};
  Blob.CommitExitEnd = {OpHeader(EFI_IFR_END_OP, sizeof(EFI_IFR_END), FALSE)};
  Blob.DiscardExit = {OpHeader(EFI_IFR_ACTION_OP, sizeof(EFI_IFR_ACTION), TRUE),
                      Question(kStringDiscardExit, kStringDiscardExit, DiscardExitQuestion, 0,
                               0xFFFF, EFI_IFR_FLAG_CALLBACK),
                      0};
  Blob.DiscardExitEnd = {OpHeader(EFI_IFR_END_OP, sizeof(EFI_IFR_END), FALSE)};
  Blob.FormEnd = {OpHeader(EFI_IFR_END_OP, sizeof(EFI_IFR_END), FALSE)};
  Blob.FormSetEnd = {OpHeader(EFI_IFR_END_OP, sizeof(EFI_IFR_END), FALSE)};
  return Blob;
}

constexpr SettingsStringPackageBlob MakeStringPackage() {
  SettingsStringPackageBlob Blob{};
  Blob.BlobLength = sizeof(SettingsStringPackageBlob);
  Blob.Header.Header = {sizeof(SettingsStringPackageBlob) - sizeof(UINT32),
                        EFI_HII_PACKAGE_STRINGS};
  Blob.Header.HdrSize = sizeof(EFI_HII_STRING_PACKAGE_HDR) + sizeof(kSettingsLanguage);
  Blob.Header.StringInfoOffset = Blob.Header.HdrSize;
  Blob.Header.LanguageName = kStringLanguageName;
  CopyAscii(Blob.Language, kSettingsLanguage);
  Blob.LanguageName = Ucs2String(settings_text::LanguageName);
  Blob.FormSetTitle = Ucs2String(settings_text::FormSetTitle);
  Blob.FormSetHelp = Ucs2String(settings_text::FormSetHelp);
  Blob.FormTitle = Ucs2String(settings_text::FormTitle);
  Blob.CurrentResolutionPrompt = Ucs2String(settings_text::CurrentResolutionPrompt);
  Blob.CurrentResolutionHelp = Ucs2String(settings_text::CurrentResolutionHelp);
  Blob.NextResolutionPrompt = Ucs2String(settings_text::NextResolutionPrompt);
  Blob.NextResolutionHelp = Ucs2String(settings_text::NextResolutionHelp);
  Blob.CommitExit = Ucs2String(settings_text::CommitExit);
  Blob.DiscardExit = Ucs2String(settings_text::DiscardExit);
  Blob.End = EFI_HII_SIBT_END;
  return Blob;
}

}  // namespace settings_detail

inline constexpr SettingsFormPackageBlob SettingsFormPackage = settings_detail::MakeFormPackage();
inline constexpr SettingsStringPackageBlob SettingsStringPackage =
    settings_detail::MakeStringPackage();

// The strings package as the image carries it. Every text is ASCII, so each character takes
// one byte here: the first kPackedStringHeadSize bytes of the blob as they are (its length, the
// package header, the language), then each string block's type and its text's characters up
// to and including the terminator, then the end block. UnpackStringPackage widens this back
// into SettingsStringPackage byte for byte; the image keeps 533 bytes instead of 999.
inline constexpr UINTN kPackedStringHeadSize =
    __builtin_offsetof(SettingsStringPackageBlob, LanguageName);

namespace settings_detail {

template <UINTN N>
struct PackedStrings {
  UINT8 Bytes[N];
};

// Called only where a text is not ASCII, which then does not compile.
void TextIsNotAscii();

// The texts in the order of the blob's blocks.
template <const auto &...Texts>
consteval auto PackStringPackage(const SettingsStringPackageBlob &Blob) {
  PackedStrings<kPackedStringHeadSize + ((1 + sizeof(Texts) / sizeof(CHAR16)) + ...) + 1> Packed{};
  UINT8 *Out = Packed.Bytes;
  auto Put = [&Out](UINT64 Value, UINTN Size) {
    for (UINTN Index = 0; Index < Size; ++Index) {
      *Out++ = static_cast<UINT8>(Value >> (8 * Index));
    }
  };
  Put(Blob.BlobLength, 4);
  Put(Blob.Header.Header.Length, 3);
  Put(Blob.Header.Header.Type, 1);
  Put(Blob.Header.HdrSize, 4);
  Put(Blob.Header.StringInfoOffset, 4);
  for (CHAR16 Unit : Blob.Header.LanguageWindow) {
    Put(Unit, sizeof(Unit));
  }
  Put(Blob.Header.LanguageName, sizeof(EFI_STRING_ID));
  for (CHAR8 Character : Blob.Language) {
    Put(static_cast<UINT8>(Character), 1);
  }
  auto PutBlock = [&Put](const auto &Text) {
    Put(EFI_HII_SIBT_STRING_UCS2, 1);
    for (CHAR16 Unit : Text) {
      if (Unit > 0x7F) {
        TextIsNotAscii();
      }
      Put(Unit, 1);
    }
  };
  (PutBlock(Texts), ...);
  Put(EFI_HII_SIBT_END, 1);
  return Packed;
}

}  // namespace settings_detail

inline constexpr auto kPackedStringPackage = settings_detail::PackStringPackage<
    settings_text::LanguageName, settings_text::FormSetTitle, settings_text::FormSetHelp,
    settings_text::FormTitle, settings_text::CurrentResolutionPrompt,
    settings_text::CurrentResolutionHelp, settings_text::NextResolutionPrompt,
    settings_text::NextResolutionHelp, settings_text::CommitExit, settings_text::DiscardExit>(
    SettingsStringPackage);
static_assert(sizeof(kPackedStringPackage) == 533);

inline constexpr SettingsDevicePathRecord SettingsDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     SettingsPackageListGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
