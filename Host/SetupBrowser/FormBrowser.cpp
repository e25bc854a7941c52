// The setup browser's logic, opening: the form set found and read, the driver behind it, and
// the browser's copy of the storage as the driver reports it.
#include <Host/SetupBrowser/FormBrowser.h>
#include <Host/SetupBrowser/FormBrowserText.h>

#include <Protocol/DevicePath.h>
#include <Uefi/HiiIfr.h>
#include <Uefi/HiiPackage.h>

namespace browser {

using namespace detail;

namespace {

// A package list larger than this fails to export, and FindFormSet then passes over it, so a form
// set inside it ends as EFI_NOT_FOUND.
constexpr UINTN kExportCapacity = 8192;

// One buffer for every export: each handle tried overwrites the last, so Parse copies what it
// needs into members and keeps no pointers into it.
alignas(8) constinit UINT8 mExport[kExportCapacity] = {};

// Writes into a fixed buffer but goes on counting past its end, so one pass yields both the text
// and the length it would have needed.
struct RequestText {
  CHAR16 *Text;
  UINTN Capacity;
  UINTN Length;
  // The last element of the buffer is never written, yet Length still grows; a caller must compare
  // Length with Capacity before using the text.
  void Put(CHAR16 Character) {
    if (Length + 1 < Capacity) {
      Text[Length] = Character;
    }
    Length++;
  }
  void Ascii(const char *Value) {
    for (; *Value != '\0'; Value++) {
      Put((CHAR16)*Value);
    }
  }
  // Most significant digit first, padded with zeros: 0x1A with 4 digits gives "001a".
  void Hex(UINT64 Value, UINTN Digits) {
    for (UINTN Index = Digits; Index > 0; Index--) {
      Put((CHAR16) "0123456789abcdef"[(Value >> (4 * (Index - 1))) & 0xF]);
    }
  }
};

}  // namespace

// Each step feeds the next: the protocols find the list, its handle leads to the driver, and the
// driver's device path and the parsed questions make up the request that Extract sends. Opened is
// set only after all of them succeed. HiiHandle must be cleared first, because FindFormSet
// searches only while it is null and would otherwise report success for a stale handle.
EFI_STATUS FormBrowser::Open(EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID &Wanted) {
  Opened = false;
  QuestionCount = 0;
  HiiHandle = nullptr;
  EFI_STATUS Status = Locate(SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = FindFormSet(Wanted);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ChooseLanguage();
  Status = FindDriver();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Extract();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Opened = true;
  return EFI_SUCCESS;
}

EFI_STATUS FormBrowser::Locate(EFI_SYSTEM_TABLE *SystemTable) {
  Boot = SystemTable->BootServices;
  void *Interface = nullptr;
  if (EFI_ERROR(Boot->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface))) {
    return EFI_NOT_FOUND;
  }
  Database = (const EFI_HII_DATABASE_PROTOCOL *)Interface;
  if (EFI_ERROR(Boot->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &Interface))) {
    return EFI_NOT_FOUND;
  }
  Strings = (const EFI_HII_STRING_PROTOCOL *)Interface;
  if (EFI_ERROR(Boot->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface))) {
    return EFI_NOT_FOUND;
  }
  Routing = (const EFI_HII_CONFIG_ROUTING_PROTOCOL *)Interface;
  return EFI_SUCCESS;
}

// Every list with a forms package; the first whose form set is the wanted one.
EFI_STATUS FormBrowser::FindFormSet(const EFI_GUID &Wanted) {
  // Room for 16 handles; if more lists hold forms, the call fails and the search ends as
  // EFI_NOT_FOUND.
  EFI_HII_HANDLE Handles[16];
  UINTN HandlesSize = sizeof(Handles);
  if (EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &HandlesSize,
                                           Handles))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < HandlesSize / sizeof(EFI_HII_HANDLE) && HiiHandle == nullptr;
       Index++) {
    // Set anew for each handle, because the export replaces it with the size of the list it wrote.
    UINTN Size = sizeof(mExport);
    if (EFI_ERROR(Database->ExportPackageLists(Database, Handles[Index], &Size,
                                               (EFI_HII_PACKAGE_LIST_HEADER *)mExport))) {
      continue;
    }
    const UINT32 ListLength = ((const EFI_HII_PACKAGE_LIST_HEADER *)mExport)->PackageLength;
    for (UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
         ListLength <= Size && Offset + 4 <= ListLength;) {
      // A package starts with a 24-bit length, which counts its own 4-byte header, and a type
      // byte. A length under 4 would stall or misplace the walk, and one beyond the list would
      // read past it, so either abandons this list.
      const UINT32 Length = Read24(mExport + Offset);
      if (Length < 4 || Length > ListLength - Offset) {
        break;
      }
      // Parse must run before the comparison, since it is what fills FormSetGuid. It overwrites
      // the members for each forms package tried; stopping at the match leaves them describing the
      // wanted form set. A package that Parse refuses counts as no match.
      if (mExport[Offset + 3] == EFI_HII_PACKAGE_FORMS &&
          Parse(mExport + Offset, Length) == EFI_SUCCESS &&
          Same(&FormSetGuid, &Wanted, sizeof(EFI_GUID))) {
        HiiHandle = Handles[Index];
        break;
      }
      Offset += Length;
    }
  }
  return HiiHandle != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The first language meant for people.
void FormBrowser::ChooseLanguage() {
  char Languages[128];
  UINTN LanguagesSize = sizeof(Languages);
  if (EFI_ERROR(Strings->GetLanguages(Strings, HiiHandle, Languages, &LanguagesSize))) {
    return;
  }
  // Cuts the semicolon-separated list in place. With "x-UEFI;en-US" the first tag is skipped for
  // its "x-U" prefix and "en-US" is taken. If no tag qualifies, Language keeps its former value.
  for (char *Tag = Languages; *Tag != '\0';) {
    char *End = Tag;
    while (*End != '\0' && *End != ';') {
      End++;
    }
    // Must be read before the separator is overwritten with a null, after which both cases look
    // alike.
    const bool Last = *End == '\0';
    *End = '\0';
    if (!(Tag[0] == 'x' && Tag[1] == '-' && Tag[2] == 'U')) {
      AsciiText(Language, sizeof(Language)).Ascii(Tag);
      return;
    }
    if (Last) {
      return;
    }
    Tag = End + 1;
  }
}

// The driver behind the list: its configuration access and its device path.
EFI_STATUS FormBrowser::FindDriver() {
  void *Interface = nullptr;
  if (EFI_ERROR(Database->GetPackageListHandle(Database, HiiHandle, &DriverHandle)) ||
      EFI_ERROR(Boot->HandleProtocol(DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Interface))) {
    return EFI_UNSUPPORTED;
  }
  Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)Interface;
  if (EFI_ERROR(Boot->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid, &Interface))) {
    return EFI_UNSUPPORTED;
  }
  const auto *Node = (const UINT8 *)Interface;
  DevicePathSize = 0;
  for (;;) {
    // The node length includes its 4-byte header, so a smaller one is malformed and could keep the
    // walk from advancing. The total is bounded by the DevicePath array.
    const UINT16 Length = Read16(Node + 2);
    if (Length < 4 || DevicePathSize + Length > sizeof(DevicePath)) {
      return EFI_INVALID_PARAMETER;
    }
    Copy(DevicePath + DevicePathSize, Node, Length);
    DevicePathSize += Length;
    // Tested after the copy, so the end node is part of the stored path and of PATH= in the
    // request.
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return EFI_SUCCESS;
    }
    Node += Length;
  }
}

// The browser's copy of the storage, as the driver reports it.
EFI_STATUS FormBrowser::Extract() {
  // A result equal to the capacity is refused too, because Put leaves the last element unwritten:
  // at most 511 characters, null included, pass for a capacity of 512.
  if (BuildRequest(LastRequestText, kRequestCapacity) >= kRequestCapacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  LastExtractStatus = Access->ExtractConfig(Access, LastRequestText, &Progress, &Results);
  if (EFI_ERROR(LastExtractStatus)) {
    return LastExtractStatus;
  }
  UINTN BlockSize = StorageSize;
  EFI_STATUS Status = Routing->ConfigToBlock(Routing, Results, Storage, &BlockSize, &Progress);
  // The driver allocated Results and the caller frees it; doing so before the status check covers
  // both outcomes.
  Boot->FreePool(Results);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Copy(Original, Storage, StorageSize);
  return EFI_SUCCESS;
}

// Walks the opcodes once, tracking scope depth. Malformed data gives EFI_INVALID_PARAMETER, while
// a form beyond the fixed capacities gives EFI_UNSUPPORTED. The members are reset first because
// FindFormSet may parse several packages in turn.
EFI_STATUS FormBrowser::Parse(const UINT8 *Package, UINT32 Length) {
  QuestionCount = 0;
  StorageSize = 0;
  FormTitle = 0;
  FormSetTitle = 0;
  VarStoreId = 0;
  VarStoreName[0] = '\0';
  FormSetGuid = EFI_GUID{};
  UINTN Depth = 0;
  // Depth of the scope that the one-of being read opened; 0 when none is open.
  UINTN OneOfDepth = 0;
  bool SawFormSet = false;
  for (UINT32 Offset = 4; Offset + 2 <= Length;) {
    const UINT8 *Op = Package + Offset;
    const UINT8 Size = Op[1] & EFI_IFR_LENGTH_MASK;
    const bool Scope = (Op[1] & EFI_IFR_SCOPE_BIT) != 0;
    // A size below 2 cannot hold the opcode header, and 0 would loop forever.
    if (Size < 2 || Size > Length - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    switch (Op[0]) {
      case EFI_IFR_FORM_SET_OP:
        if (Size < 22 || SawFormSet) {
          return EFI_UNSUPPORTED;
        }
        SawFormSet = true;
        Copy(&FormSetGuid, Op + 2, sizeof(EFI_GUID));
        FormSetTitle = Read16(Op + 18);
        break;
      case EFI_IFR_VARSTORE_OP: {
        // A nonzero StorageSize marks that a varstore has already been read.
        if (Size < 23 || StorageSize != 0) {
          return EFI_UNSUPPORTED;
        }
        Copy(&VarStoreGuid, Op + 2, sizeof(EFI_GUID));
        VarStoreId = Read16(Op + 18);
        StorageSize = Read16(Op + 20);
        // Keeps later copies of StorageSize bytes within Storage and Original.
        if (StorageSize > kScreenMaxStorage) {
          return EFI_UNSUPPORTED;
        }
        UINTN Index = 0;
        for (; Index + 1 < sizeof(VarStoreName) && 22 + Index < Size && Op[22 + Index] != 0;
             Index++) {
          VarStoreName[Index] = (char)Op[22 + Index];
        }
        VarStoreName[Index] = '\0';
        break;
      }
      case EFI_IFR_FORM_OP:
        if (FormTitle != 0) {
          return EFI_UNSUPPORTED;
        }
        FormTitle = Read16(Op + 4);
        break;
      case EFI_IFR_STRING_OP:
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_ACTION_OP: {
        if (Size < 13 || QuestionCount == kScreenMaxQuestions) {
          return EFI_UNSUPPORTED;
        }
        ScreenQuestion &Question = Questions[QuestionCount++];
        // The slot may hold a question from an earlier package, whose OptionCount would otherwise
        // carry over.
        Question = ScreenQuestion{};
        Question.OpCode = Op[0];
        Question.Prompt = Read16(Op + 2);
        Question.Help = Read16(Op + 4);
        Question.Id = Read16(Op + 6);
        Question.VarStoreId = Read16(Op + 8);
        Question.Offset = Read16(Op + 10);
        Question.Flags = Op[12];
        if (Op[0] == EFI_IFR_STRING_OP && Size >= 15) {
          // The opcode gives the maximum length in characters: 20 become 40 bytes.
          Question.Width = (UINT16)(Op[14] * sizeof(CHAR16));
        } else if (Op[0] == EFI_IFR_ONE_OF_OP && Size >= 14) {
          // The size bits are a power of two: 0 means 1 byte, 2 means 4, 3 means 8.
          Question.Width = (UINT16)(1u << (Op[13] & EFI_IFR_NUMERIC_SIZE));
          // Depth rises only after the switch, hence the + 1: a one-of read at depth 2 opens scope
          // 3, and the end opcode met at depth 3 closes it.
          OneOfDepth = Scope ? Depth + 1 : 0;
        } else if (Op[0] == EFI_IFR_ACTION_OP && Size >= 15) {
          // Width stays 0 for an action, which exempts it from the storage check below and from
          // the request.
          Question.QuestionConfig = Read16(Op + 13);
        }
        break;
      }
      case EFI_IFR_ONE_OF_OPTION_OP: {
        if (OneOfDepth == 0 || Size < 7) {
          return EFI_INVALID_PARAMETER;
        }
        ScreenQuestion &OneOf = Questions[QuestionCount - 1];
        if (OneOf.OptionCount == kScreenMaxOptions) {
          return EFI_UNSUPPORTED;
        }
        // The value fills the opcode after its first 6 bytes: size 7 holds a 1-byte value, and
        // more than 8 bytes are cut to 8.
        const UINTN ValueWidth = Size - 6 < 8 ? Size - 6 : 8;
        OneOf.Options[OneOf.OptionCount++] =
            ScreenOption{Read16(Op + 2), Op[4], ReadLittle(Op + 6, ValueWidth)};
        break;
      }
      case EFI_IFR_END_OP:
        if (Depth == 0) {
          return EFI_INVALID_PARAMETER;
        }
        // Compared before the decrement, while Depth still names the scope being closed.
        if (Depth == OneOfDepth) {
          OneOfDepth = 0;
        }
        Depth--;
        break;
      default:
        break;  // labels, default stores and what a form may hold besides
    }
    if (Scope) {
      Depth++;
    }
    Offset += Size;
  }
  // Checked after the walk, when the varstore is known wherever it stood. With 100 bytes of
  // storage, offset 96 and width 4 fit, but offset 98 does not.
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    const ScreenQuestion &Question = Questions[Index];
    if (Question.Width != 0 &&
        (Question.VarStoreId != VarStoreId || Question.Offset + Question.Width > StorageSize)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return SawFormSet && Depth == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// <ConfigRequest>: the varstore on the driver's device path, one element per stored question
// in form order. Returns the characters it needs, the terminating null included.
UINTN FormBrowser::BuildRequest(CHAR16 *Text, UINTN Capacity) const {
  RequestText Out{Text, Capacity, 0};
  Out.Ascii("GUID=");
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    Out.Hex(((const UINT8 *)&VarStoreGuid)[Index], 2);
  }
  Out.Ascii("&NAME=");
  for (const char *Name = VarStoreName; *Name != '\0'; Name++) {
    // Each name character becomes a 16-bit unit of four digits, so 'S' is "0053", while GUID and
    // path go byte by byte in memory order.
    Out.Hex((UINT8)*Name, 4);
  }
  Out.Ascii("&PATH=");
  for (UINTN Index = 0; Index < DevicePathSize; Index++) {
    Out.Hex(DevicePath[Index], 2);
  }
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    if (Questions[Index].Width == 0) {
      continue;
    }
    Out.Ascii("&OFFSET=");
    // A 2-byte question at offset 16 adds "&OFFSET=0010&WIDTH=0002".
    Out.Hex(Questions[Index].Offset, 4);
    Out.Ascii("&WIDTH=");
    Out.Hex(Questions[Index].Width, 4);
  }
  Out.Put(0);
  return Out.Length;
}

}  // namespace browser
