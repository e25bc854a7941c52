// The test core's setup browser: reads the form from the HII database, renders it, and
// talks to the driver's configuration access as a browser does.
#include "SetupScreen.h"

#include "Console.h"
#include "Memory.h"

#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Uefi/HiiIfr.h>
#include <Uefi/HiiPackage.h>

namespace keru::platform {
namespace {

constexpr UINTN kExportCapacity = 8192;
constexpr UINTN kRequestCapacity = 512;
constexpr UINTN kScreenWidth = 78;

// Holds one exported package list at a time. Open overwrites it for the next handle, so Parse
// copies what it keeps instead of pointing into it.
alignas(8) constinit UINT8 mExport[kExportCapacity] = {};

UINT16 Read16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | Bytes[1] << 8); }
UINT32 Read24(const UINT8 *Bytes) { return (UINT32)Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16; }

// Builds the value from the highest byte down: the bytes 00 04 with Width 2 give 0x0400, that is
// 1024. Callers limit Width to 8, since more would shift the first bytes read out of the result.
UINT64 ReadLittle(const UINT8 *Bytes, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN Index = Width; Index > 0; Index--) {
    Value = Value << 8 | Bytes[Index - 1];
  }
  return Value;
}

void Utf16ToAscii(const CHAR16 *Text, UINTN Limit, char *Out, UINTN Size) {
  UINTN Used = 0;
  // Used + 1 < Size keeps a place for the terminator, so Size must be at least 1. Limit ends the
  // read for text without a terminator, such as a string that fills its whole field.
  for (UINTN Index = 0; Index < Limit && Text[Index] != 0 && Used + 1 < Size; Index++) {
    Out[Used++] = Text[Index] < 0x80 ? (char)Text[Index] : '?';
  }
  Out[Used] = '\0';
}

// Stores what fits but counts everything, so an overflow shows in Length and nothing is written
// past Capacity. The text is terminated only if the final Length, terminator included, stays below
// Capacity.
struct RequestText {
  CHAR16 *Text;
  UINTN Capacity;
  UINTN Length;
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
  // Highest digit first and padded with zeros to Digits: Hex(0x1A, 4) puts 001a.
  void Hex(UINT64 Value, UINTN Digits) {
    for (UINTN Index = Digits; Index > 0; Index--) {
      Put((CHAR16) "0123456789abcdef"[(Value >> (4 * (Index - 1))) & 0xF]);
    }
  }
};

// A Left of up to 44 characters puts Right 46 characters into the line. Padding to 76 plus the two
// bars gives the 78 cells that ScreenRule draws.
void ScreenLine(const char *Left, const char *Right) {
  char Line[kScreenWidth + 1];
  UINTN Used = FormatInto(Line, sizeof(Line), " %-44s %s", Left, Right);
  while (Used < kScreenWidth - 2) {
    Line[Used++] = ' ';
  }
  Line[Used] = '\0';
  Log("|%s|\n", Line);
}

void ScreenCentered(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    Length++;
  }
  UINTN Inner = kScreenWidth - 2;
  // Ten characters in the 76 inner cells get 33 blanks before and 33 after. Text longer than 76
  // starts at the first cell and is cut at the last.
  UINTN Before = Length < Inner ? (Inner - Length) / 2 : 0;
  char Line[kScreenWidth + 1];
  UINTN Used = 0;
  for (; Used < Before; Used++) {
    Line[Used] = ' ';
  }
  for (UINTN Index = 0; Index < Length && Used < Inner; Index++) {
    Line[Used++] = Text[Index];
  }
  while (Used < Inner) {
    Line[Used++] = ' ';
  }
  Line[Used] = '\0';
  Log("|%s|\n", Line);
}

void ScreenRule(char Corner, char Fill) {
  char Line[kScreenWidth + 1];
  Line[0] = Corner;
  for (UINTN Index = 1; Index + 1 < kScreenWidth; Index++) {
    Line[Index] = Fill;
  }
  Line[kScreenWidth - 1] = Corner;
  Line[kScreenWidth] = '\0';
  Log("%s\n", Line);
}

}  // namespace

EFI_STATUS SetupScreen::Open(EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID &Wanted) {
  // Opened stays false on every early return below, so Activate refuses a screen that was loaded
  // only in part. The null HiiHandle is what keeps the search loop going.
  Opened = false;
  QuestionCount = 0;
  HiiHandle = nullptr;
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

  // Every list with a forms package; the first whose form set is the wanted one.
  EFI_HII_HANDLE Handles[16];
  // The size is in bytes on the way in and out, hence the division in the loop. More than 16
  // handles do not fit, and the failed call then ends as not found.
  UINTN HandlesSize = sizeof(Handles);
  if (EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &HandlesSize,
                                           Handles))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < HandlesSize / sizeof(EFI_HII_HANDLE) && HiiHandle == nullptr;
       Index++) {
    UINTN Size = sizeof(mExport);
    // A list that cannot be exported, for example because it is larger than mExport, is passed
    // over and the search goes on.
    if (EFI_ERROR(Database->ExportPackageLists(Database, Handles[Index], &Size,
                                               (EFI_HII_PACKAGE_LIST_HEADER *)mExport))) {
      continue;
    }
    const UINT32 ListLength = ((const EFI_HII_PACKAGE_LIST_HEADER *)mExport)->PackageLength;
    // The packages are walked only if the length in the list header lies within what was exported.
    // Offset + 4 covers a package header: a 24-bit length and the type byte.
    for (UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
         ListLength <= Size && Offset + 4 <= ListLength;) {
      const UINT32 Length = Read24(mExport + Offset);
      // A length of 0 would keep Offset in place forever. Comparing with the bytes that remain
      // avoids an addition that could overflow.
      if (Length < 4 || Length > ListLength - Offset) {
        break;
      }
      // Parse overwrites the form's members on every call. Those of the wanted form set survive
      // because both loops stop at the first match, so no later package is parsed over them.
      if (mExport[Offset + 3] == EFI_HII_PACKAGE_FORMS &&
          Parse(mExport + Offset, Length) == EFI_SUCCESS && SameGuid(&FormSetGuid, &Wanted)) {
        HiiHandle = Handles[Index];
        break;
      }
      Offset += Length;
    }
  }
  if (HiiHandle == nullptr) {
    return EFI_NOT_FOUND;
  }

  // The first language meant for people.
  char Languages[128];
  UINTN LanguagesSize = sizeof(Languages);
  if (!EFI_ERROR(Strings->GetLanguages(Strings, HiiHandle, Languages, &LanguagesSize))) {
    // Cuts the semicolon-separated list in place, one tag at a time. In "x-UEFI-ns;en-US" the
    // first tag is skipped and en-US is taken. If no tag qualifies, Language keeps what it held.
    for (char *Tag = Languages; *Tag != '\0';) {
      char *End = Tag;
      while (*End != '\0' && *End != ';') {
        End++;
      }
      // Has to be read before the separator is overwritten, or each tag would look like the last
      // one.
      const bool Last = *End == '\0';
      *End = '\0';
      if (!(Tag[0] == 'x' && Tag[1] == '-' && Tag[2] == 'U')) {
        FormatInto(Language, sizeof(Language), "%s", Tag);
        break;
      }
      if (Last) {
        break;
      }
      Tag = End + 1;
    }
  }

  // The driver behind the list: its configuration access and its device path.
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
  // Copies the path node by node, with each node's length at its byte 2. The end node (7F FF) is
  // copied too, as BuildRequest writes the whole path out. A length below 4 is no valid node, and
  // 0 would never advance.
  for (;;) {
    const UINT16 Length = Read16(Node + 2);
    if (Length < 4 || DevicePathSize + Length > sizeof(DevicePath)) {
      return EFI_INVALID_PARAMETER;
    }
    CopyBytes(DevicePath + DevicePathSize, Node, Length);
    DevicePathSize += Length;
    if (Node[0] == 0x7F && Node[1] == 0xFF) {
      break;
    }
    Node += Length;
  }

  CHAR16 Request[kRequestCapacity];
  // The returned length counts the terminator, so a result equal to the capacity already means
  // that the terminator did not fit. Submit builds the same request from the same members and
  // relies on this check.
  if (BuildRequest(Request, kRequestCapacity) >= kRequestCapacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EFI_STATUS Status = Access->ExtractConfig(Access, Request, &Progress, &Results);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN BlockSize = StorageSize;
  Status = Routing->ConfigToBlock(Routing, Results, Storage, &BlockSize, &Progress);
  // Freed before the status is looked at, so that a failed conversion releases the string as well.
  Boot->FreePool(Results);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Original is the state the driver last reported or accepted: Submit compares Storage with it,
  // and the discard requests in Activate copy it back.
  CopyBytes(Original, Storage, StorageSize);
  Opened = true;
  return EFI_SUCCESS;
}

// Reads the form in one pass over its opcodes. Everything is cleared first, since an earlier
// package may have filled the members before it failed or turned out to be another form set.
// Success needs a form set and every scope closed.
EFI_STATUS SetupScreen::Parse(const UINT8 *Package, UINT32 Length) {
  QuestionCount = 0;
  StorageSize = 0;
  FormTitle = 0;
  FormSetTitle = 0;
  VarStoreId = 0;
  VarStoreName[0] = '\0';
  SetBytes(&FormSetGuid, 0, sizeof(FormSetGuid));
  UINTN Depth = 0;
  // Depth of the scope that the one-of being read opened; 0 when none is open.
  UINTN OneOfDepth = 0;
  bool SawFormSet = false;
  // Offset 4 skips the package header. The loop needs two bytes to read an opcode and its length.
  for (UINT32 Offset = 4; Offset + 2 <= Length;) {
    const UINT8 *Op = Package + Offset;
    // The low seven bits are the length with these two bytes included, and the top bit says that
    // the opcode opens a scope: 0x91 is 17 bytes with a scope.
    const UINT8 Size = Op[1] & 0x7F;
    const bool Scope = (Op[1] & 0x80) != 0;
    if (Size < 2 || Size > Length - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    switch (Op[0]) {
      case EFI_IFR_FORM_SET_OP:
        if (Size < 22 || SawFormSet) {
          return EFI_UNSUPPORTED;
        }
        SawFormSet = true;
        CopyBytes(&FormSetGuid, Op + 2, sizeof(EFI_GUID));
        FormSetTitle = Read16(Op + 18);
        break;
      case EFI_IFR_VARSTORE_OP: {
        // Two header bytes, the GUID, the id and the size make 22, and the name takes at least one
        // more. A second store is refused once the first has a size, because Storage holds a
        // single block.
        if (Size < 23 || StorageSize != 0) {
          return EFI_UNSUPPORTED;
        }
        CopyBytes(&VarStoreGuid, Op + 2, sizeof(EFI_GUID));
        VarStoreId = Read16(Op + 18);
        StorageSize = Read16(Op + 20);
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
        // The first 13 bytes are laid out alike for the three opcodes. What follows differs, so
        // each kind checks Size again before it reads its own fields.
        if (Size < 13 || QuestionCount == kScreenMaxQuestions) {
          return EFI_UNSUPPORTED;
        }
        ScreenQuestion &Question = Questions[QuestionCount++];
        Question = ScreenQuestion{};
        Question.OpCode = Op[0];
        Question.Prompt = Read16(Op + 2);
        Question.Help = Read16(Op + 4);
        Question.Id = Read16(Op + 6);
        Question.VarStoreId = Read16(Op + 8);
        Question.Offset = Read16(Op + 10);
        Question.Flags = Op[12];
        if (Op[0] == EFI_IFR_STRING_OP && Size >= 15) {
          // The opcode gives the longest text in characters and Width is in bytes: 20 characters
          // take 40.
          Question.Width = (UINT16)(Op[14] * sizeof(CHAR16));
        } else if (Op[0] == EFI_IFR_ONE_OF_OP && Size >= 14) {
          // The size bits 0, 1, 2 and 3 stand for 1, 2, 4 and 8 bytes.
          Question.Width = (UINT16)(1u << (Op[13] & EFI_IFR_NUMERIC_SIZE));
          // Depth grows only after the switch, so Depth + 1 is the depth inside this one-of.
          // Directly in a form of a form set, Depth is 2 and OneOfDepth becomes 3. The end opcode
          // met at depth 3 closes the one-of, while that of a deeper scope leaves it open.
          OneOfDepth = Scope ? Depth + 1 : 0;
        } else if (Op[0] == EFI_IFR_ACTION_OP && Size >= 15) {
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
        // The value begins at byte 6 and fills the rest of the opcode: Size 8 means two bytes. Its
        // type byte is kept in the option but does not decide the width.
        const UINTN ValueWidth = Size - 6 < 8 ? Size - 6 : 8;
        OneOf.Options[OneOf.OptionCount++] =
            ScreenOption{Read16(Op + 2), Op[4], ReadLittle(Op + 6, ValueWidth)};
        break;
      }
      case EFI_IFR_END_OP:
        if (Depth == 0) {
          return EFI_INVALID_PARAMETER;
        }
        if (Depth == OneOfDepth) {
          OneOfDepth = 0;
        }
        Depth--;
        break;
      default:
        break;  // labels, default stores and what a form may hold besides
    }
    // Done after the switch, so that each case sees the depth of the scope around its opcode, not
    // of the one it opens.
    if (Scope) {
      Depth++;
    }
    Offset += Size;
  }
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    const ScreenQuestion &Question = Questions[Index];
    // Checked after the walk, when the store is known wherever it stood in the form. This bound is
    // what lets Value and ValueText index Storage without a check of their own. Width 0 marks a
    // question that stores nothing.
    if (Question.Width != 0 && (Question.VarStoreId != VarStoreId ||
                                Question.Offset + Question.Width > StorageSize)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return SawFormSet && Depth == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Writes the GUID and the device path as two hex digits per byte in memory order, and the name as
// four per character, so S becomes 0053. A question of two bytes at offset 2 adds
// &OFFSET=0002&WIDTH=0002. Returns the length needed, terminator included, even if it exceeds
// Capacity.
UINTN SetupScreen::BuildRequest(CHAR16 *Text, UINTN Capacity) const {
  RequestText Out{Text, Capacity, 0};
  Out.Ascii("GUID=");
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    Out.Hex(((const UINT8 *)&VarStoreGuid)[Index], 2);
  }
  Out.Ascii("&NAME=");
  for (const char *Name = VarStoreName; *Name != '\0'; Name++) {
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
    Out.Hex(Questions[Index].Offset, 4);
    Out.Ascii("&WIDTH=");
    Out.Hex(Questions[Index].Width, 4);
  }
  Out.Put(0);
  return Out.Length;
}

// The result points into Questions, so it describes the same question only until the next Parse.
const ScreenQuestion *SetupScreen::Find(EFI_QUESTION_ID Id) const {
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    if (Questions[Index].Id == Id) {
      return &Questions[Index];
    }
  }
  return nullptr;
}

// Returns 0 for an unknown id and for a question without storage, which a caller cannot tell from
// a stored 0. Fields wider than 8 bytes give their first 8.
UINT64 SetupScreen::Value(EFI_QUESTION_ID Id) const {
  const ScreenQuestion *Question = Find(Id);
  if (Question == nullptr || Question->Width == 0) {
    return 0;
  }
  return ReadLittle(Storage + Question->Offset, Question->Width < 8 ? Question->Width : 8);
}

void SetupScreen::StringText(EFI_STRING_ID Id, char *Text, UINTN Size) const {
  CHAR16 Buffer[256];  // help texts run past a hundred characters
  UINTN BufferSize = sizeof(Buffer);
  // BufferSize is in bytes and leaves room for 255 characters and the terminator. Id 0 is not
  // looked up. A missing or longer string shows as a placeholder such as <string 7>, so the form
  // can still be drawn.
  if (Id == 0 || EFI_ERROR(Strings->GetString(Strings, Language, HiiHandle, Id, Buffer,
                                              &BufferSize, nullptr))) {
    FormatInto(Text, Size, "<string %u>", Id);
    return;
  }
  Utf16ToAscii(Buffer, sizeof(Buffer) / sizeof(CHAR16), Text, Size);
}

void SetupScreen::ValueText(EFI_QUESTION_ID Id, char *Text, UINTN Size) const {
  const ScreenQuestion *Question = Find(Id);
  Text[0] = '\0';
  if (Question == nullptr || Question->Width == 0) {
    return;
  }
  if (Question->OpCode == EFI_IFR_STRING_OP) {
    CHAR16 Value[64] = {};
    // Value starts zeroed. A field of 128 bytes or more is cut to 126, which leaves the last
    // character zero to end the text.
    CopyBytes(Value, Storage + Question->Offset, Question->Width < sizeof(Value) ? Question->Width : sizeof(Value) - 2);
    Utf16ToAscii(Value, Question->Width / sizeof(CHAR16), Text, Size);
    return;
  }
  const UINT64 Current = Value(Id);
  for (UINTN Index = 0; Index < Question->OptionCount; Index++) {
    if (Question->Options[Index].Value == Current) {
      StringText(Question->Options[Index].Text, Text, Size);
      return;
    }
  }
  // A stored value that matches none of the options is shown as a number, so it does not pass for
  // a choice.
  FormatInto(Text, Size, "(value %llu, no such option)", Current);
}

UINTN SetupScreen::OptionCount(EFI_QUESTION_ID Id) const {
  const ScreenQuestion *Question = Find(Id);
  return Question != nullptr ? Question->OptionCount : 0;
}

// Writes the form to the log between a BEGIN and an END line, from the same View that Paint takes.
// A > marks the question under the cursor, the option under an open list's cursor and the confirm
// choice. With the mode Closed no question is marked.
void SetupScreen::Render(const char *Caption, const SetupView &View) {
  char Text[96];
  char Value[96];
  Log("SETUP SCREEN BEGIN %s\n", Caption);
  ScreenRule('+', '-');
  StringText(FormSetTitle, Text, sizeof(Text));
  ScreenCentered(Text);
  StringText(FormTitle, Text, sizeof(Text));
  ScreenCentered(Text);
  ScreenRule('+', '-');
  const bool Shown = View.Mode != SetupMode::Closed;
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    const ScreenQuestion &Question = Questions[Index];
    const bool Focus = Shown && View.Cursor == Index;
    char Prompt[100];
    StringText(Question.Prompt, Text, sizeof(Text));
    FormatInto(Prompt, sizeof(Prompt), "%s %s", Focus ? ">" : " ", Text);
    if (Question.OpCode == EFI_IFR_ACTION_OP) {
      ScreenLine("", "");
      ScreenLine(Prompt, "");
      continue;
    }
    ValueText(Question.Id, Value, sizeof(Value));
    char Current[100];
    FormatInto(Current, sizeof(Current), Question.OpCode == EFI_IFR_ONE_OF_OP ? "<%s>" : "%s", Value);
    ScreenLine(Prompt, Current);
    if (Question.OpCode == EFI_IFR_ONE_OF_OP) {
      const bool ListOpen = Focus && View.Mode == SetupMode::List;
      for (UINTN Option = 0; Option < Question.OptionCount; Option++) {
        StringText(Question.Options[Option].Text, Text, sizeof(Text));
        char Entry[100];
        // The this-> is needed because the local array Value hides the method. The mark follows
        // the stored value, while the list cursor may stand on another option.
        const bool Selected = Question.Options[Option].Value == this->Value(Question.Id);
        const bool Under = ListOpen && View.ListCursor == Option;
        FormatInto(Entry, sizeof(Entry), "%s%s %s", Under ? ">" : "", Selected ? "(*)" : "( )",
                   Text);
        ScreenLine("", Entry);
      }
    }
  }
  ScreenRule('+', '-');
  if (View.Mode == SetupMode::Confirm) {
    ScreenCentered(kConfirmQuestion);
    for (UINTN Choice = 0; Choice < kConfirmChoices; Choice++) {
      FormatInto(Text, sizeof(Text), "%s %s", View.ConfirmCursor == Choice ? ">" : " ",
                 kConfirmTexts[Choice]);
      ScreenCentered(Text);
    }
    ScreenRule('+', '-');
  }
  if (View.Notice[0] != '\0') {
    ScreenCentered(View.Notice);
    ScreenRule('+', '-');
  }
  Log("SETUP SCREEN END\n");
}

// Plays the browser's part for an action: the driver hears CHANGING, then CHANGED, and the request
// it returns from the second call decides whether the form is submitted, discarded or closed.
EFI_STATUS SetupScreen::Activate(EFI_QUESTION_ID Id) {
  const ScreenQuestion *Question = Find(Id);
  if (!Opened || Question == nullptr || Question->OpCode != EFI_IFR_ACTION_OP) {
    return EFI_INVALID_PARAMETER;
  }
  // Without the callback flag the driver is not called, so LastActionRequest keeps its earlier
  // value.
  if ((Question->Flags & EFI_IFR_FLAG_CALLBACK) == 0) {
    return EFI_SUCCESS;
  }
  EFI_IFR_TYPE_VALUE Value = {};
  Value.string = Question->QuestionConfig;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, Id,
                                       EFI_IFR_TYPE_ACTION, &Value, &Request);
  // EFI_UNSUPPORTED only means that the driver does not handle CHANGING, so CHANGED still follows.
  // Another error stops the action here.
  if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
    return Status;
  }
  // Cleared so that a request left by the CHANGING call is not taken for an answer to CHANGED.
  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, Id, EFI_IFR_TYPE_ACTION, &Value,
                            &Request);
  // Recorded before the status is tested, so it also shows what a failing callback asked for.
  LastActionRequest = Request;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      return Submit();
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      Status = Submit();
      // If the submit fails, the screen stays open with the edits still in Storage.
      if (!EFI_ERROR(Status)) {
        Opened = false;
      }
      return Status;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      CopyBytes(Storage, Original, StorageSize);
      Opened = false;
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      CopyBytes(Storage, Original, StorageSize);
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      Opened = false;
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

// Turns Storage into a configuration string and routes it to the driver. Without a difference from
// Original it returns at once, and neither Submits nor LastRouteStatus changes.
EFI_STATUS SetupScreen::Submit() {
  if (SameBytes(Storage, Original, StorageSize)) {
    return EFI_SUCCESS;  // nothing changed, nothing to route
  }
  CHAR16 Request[kRequestCapacity];
  BuildRequest(Request, kRequestCapacity);
  EFI_STRING Configuration = nullptr;
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status =
      Routing->BlockToConfig(Routing, Request, Storage, StorageSize, &Configuration, &Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Counts the attempts that reach RouteConfig, including those the driver then refuses. A failed
  // BlockToConfig is not counted.
  Submits++;
  Progress = nullptr;
  LastRouteStatus = Access->RouteConfig(Access, Configuration, &Progress);
  Boot->FreePool(Configuration);
  if (EFI_ERROR(LastRouteStatus)) {
    return LastRouteStatus;
  }
  // The new state becomes the baseline only once the driver has accepted it. After a refusal
  // Storage still differs from Original, so the next Submit routes the edits again and a discard
  // can still undo them.
  CopyBytes(Original, Storage, StorageSize);
  return EFI_SUCCESS;
}

}  // namespace keru::platform
