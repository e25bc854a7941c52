// The setup browser double.
#include <Host/SetupBrowser/SetupBrowser.h>

#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <cstring>
#include <sstream>

namespace browser {

namespace {

constexpr UINTN kScreenWidth = 78;
constexpr UINTN kPromptColumn = 44;

template <typename Protocol>
Protocol *Locate(EFI_BOOT_SERVICES *Boot, const EFI_GUID &Guid) {
  void *Interface = nullptr;
  if (Boot->LocateProtocol(&Guid, nullptr, &Interface) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<Protocol *>(Interface);
}

std::string ToText(const CHAR16 *Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; ++Text) {
    Result += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  }
  return Result;
}

void AppendHex(std::u16string &Out, UINT64 Value, UINTN Digits) {
  static const char Alphabet[] = "0123456789abcdef";
  for (UINTN Index = Digits; Index > 0; --Index) {
    Out += static_cast<CHAR16>(Alphabet[(Value >> (4 * (Index - 1))) & 0xF]);
  }
}

void AppendAscii(std::u16string &Out, const char *Text) {
  for (; *Text != 0; ++Text) {
    Out += static_cast<CHAR16>(*Text);
  }
}

UINT16 Read16(const UINT8 *Bytes) { return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8)); }

UINT64 ReadLittle(const UINT8 *Bytes, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN Index = Width; Index > 0; --Index) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

UINTN OneOfWidth(UINT8 Flags) { return static_cast<UINTN>(1) << (Flags & EFI_IFR_NUMERIC_SIZE); }

std::string Pad(const std::string &Text, UINTN Width) {
  return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

std::string Center(const std::string &Text, UINTN Width) {
  if (Text.size() >= Width) {
    return Text;
  }
  const UINTN Left = (Width - Text.size()) / 2;
  return std::string(Left, ' ') + Text + std::string(Width - Text.size() - Left, ' ');
}

}  // namespace

SetupBrowser::SetupBrowser(EFI_SYSTEM_TABLE *SystemTable)
    : System(SystemTable), Boot(SystemTable->BootServices) {}

EFI_STATUS SetupBrowser::Open(const EFI_GUID &FormSetGuid) {
  auto *Database = Locate<EFI_HII_DATABASE_PROTOCOL>(Boot, gEfiHiiDatabaseProtocolGuid);
  auto *Strings = Locate<EFI_HII_STRING_PROTOCOL>(Boot, gEfiHiiStringProtocolGuid);
  if (Database == nullptr || Strings == nullptr ||
      Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(Boot, gEfiHiiConfigRoutingProtocolGuid) == nullptr) {
    return EFI_NOT_READY;
  }

  // Every list with forms; the first whose forms package holds the form set wins.
  UINTN Size = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Handles.data());
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  for (EFI_HII_HANDLE Handle : Handles) {
    UINTN ListSize = 0;
    if (Database->ExportPackageLists(Database, Handle, &ListSize, nullptr) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    std::vector<UINT8> List(ListSize);
    if (Database->ExportPackageLists(Database, Handle, &ListSize,
                                     reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())) !=
        EFI_SUCCESS) {
      continue;
    }
    const UINT32 ListLength = std::min<UINT32>(
        reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data())->PackageLength,
        static_cast<UINT32>(List.size()));
    for (UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= ListLength;) {
      const UINT32 Length = HiiPackageLength(List.data() + Offset);
      if (Length < 4 || Length > ListLength - Offset) {
        break;
      }
      if (HiiPackageType(List.data() + Offset) == EFI_HII_PACKAGE_FORMS) {
        Parsed = {};
        std::vector<UINT8> Package(List.begin() + Offset, List.begin() + Offset + Length);
        if (Parse(Package) == EFI_SUCCESS && std::memcmp(&Parsed.Guid, &FormSetGuid, 16) == 0) {
          HiiHandle = Handle;
        }
      }
      if (HiiHandle != nullptr) {
        break;
      }
      Offset += Length;
    }
    if (HiiHandle != nullptr) {
      break;
    }
  }
  if (HiiHandle == nullptr) {
    Parsed = {};
    return EFI_NOT_FOUND;
  }

  // The language shown: the first one meant for people.
  UINTN LanguagesSize = 0;
  CHAR8 Probe = 0;
  if (Strings->GetLanguages(Strings, HiiHandle, &Probe, &LanguagesSize) == EFI_BUFFER_TOO_SMALL) {
    std::string Languages(LanguagesSize, '\0');
    Strings->GetLanguages(Strings, HiiHandle, Languages.data(), &LanguagesSize);
    std::istringstream Tags(Languages.c_str());
    for (std::string Tag; std::getline(Tags, Tag, ';');) {
      if (Tag.rfind("x-UEFI", 0) != 0) {
        Language = Tag;
        break;
      }
    }
  }

  // The driver behind the list: its configuration access and its device path.
  Status = Database->GetPackageListHandle(Database, HiiHandle, &DriverHandle);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  void *Interface = nullptr;
  Status = Boot->HandleProtocol(DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Interface);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
  Status = Boot->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid, &Interface);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  const auto *Node = static_cast<const UINT8 *>(Interface);
  for (;;) {
    const UINT16 Length = Read16(Node + 2);
    if (Length < 4) {
      return EFI_INVALID_PARAMETER;
    }
    DevicePath.insert(DevicePath.end(), Node, Node + Length);
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      break;
    }
    Node += Length;
  }

  for (VarStore &Store : Parsed.VarStores) {
    Status = Extract(Store);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }
  Opened = TRUE;
  CallbackEach(EFI_BROWSER_ACTION_FORM_OPEN);
  return EFI_SUCCESS;
}

EFI_STATUS SetupBrowser::Parse(const std::vector<UINT8> &Package) {
  // Scope stack: what each open scope belongs to.
  enum class Scope { FormSet, Form, Question, Other };
  std::vector<Scope> Scopes;
  Form *CurrentForm = nullptr;
  Statement *CurrentQuestion = nullptr;
  BOOLEAN Seen = FALSE;

  for (UINTN Offset = 4; Offset < Package.size();) {
    const UINT8 *OpCode = Package.data() + Offset;
    if (Package.size() - Offset < 2) {
      return EFI_INVALID_PARAMETER;
    }
    const UINTN Length = OpCode[1] & EFI_IFR_LENGTH_MASK;
    const BOOLEAN OpensScope = (OpCode[1] & EFI_IFR_SCOPE_BIT) != 0;
    if (Length < 2 || Length > Package.size() - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    Offset += Length;

    auto Question = [&](Statement &Into) {
      if (Length < 2 + sizeof(EFI_IFR_QUESTION_HEADER)) {
        return FALSE;
      }
      Into.Prompt = Read16(OpCode + 2);
      Into.Help = Read16(OpCode + 4);
      Into.QuestionId = Read16(OpCode + 6);
      Into.VarStoreId = Read16(OpCode + 8);
      Into.VarOffset = Read16(OpCode + 10);
      Into.QuestionFlags = OpCode[12];
      return TRUE;
    };

    Scope Opened = Scope::Other;
    switch (OpCode[0]) {
      case EFI_IFR_FORM_SET_OP:
        if (Seen || Length < sizeof(EFI_IFR_FORM_SET)) {
          return EFI_INVALID_PARAMETER;
        }
        Seen = TRUE;
        std::memcpy(&Parsed.Guid, OpCode + 2, 16);
        Parsed.Title = Read16(OpCode + 18);
        Parsed.Help = Read16(OpCode + 20);
        for (UINTN Index = 0; Index < (OpCode[22] & 0x03U) && 23 + 16 * (Index + 1) <= Length; ++Index) {
          EFI_GUID Class;
          std::memcpy(&Class, OpCode + 23 + 16 * Index, 16);
          Parsed.ClassGuids.push_back(Class);
        }
        Opened = Scope::FormSet;
        break;
      case EFI_IFR_VARSTORE_OP: {
        if (Length < sizeof(EFI_IFR_VARSTORE) + 1) {
          return EFI_INVALID_PARAMETER;
        }
        VarStore Store{};
        std::memcpy(&Store.Guid, OpCode + 2, 16);
        Store.Id = Read16(OpCode + 18);
        Store.Buffer.assign(Read16(OpCode + 20), 0);
        Store.Name.assign(reinterpret_cast<const char *>(OpCode + sizeof(EFI_IFR_VARSTORE)),
                          strnlen(reinterpret_cast<const char *>(OpCode + sizeof(EFI_IFR_VARSTORE)),
                                  Length - sizeof(EFI_IFR_VARSTORE)));
        Store.Original = Store.Buffer;
        Parsed.VarStores.push_back(Store);
        break;
      }
      case EFI_IFR_FORM_OP:
        if (Length < sizeof(EFI_IFR_FORM)) {
          return EFI_INVALID_PARAMETER;
        }
        Parsed.Forms.push_back({Read16(OpCode + 2), Read16(OpCode + 4), {}});
        CurrentForm = &Parsed.Forms.back();
        Opened = Scope::Form;
        break;
      case EFI_IFR_STRING_OP:
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_TEXT_OP:
      case EFI_IFR_SUBTITLE_OP: {
        if (CurrentForm == nullptr) {
          return EFI_INVALID_PARAMETER;
        }
        Statement Entry{};
        Entry.OpCode = OpCode[0];
        if (OpCode[0] == EFI_IFR_TEXT_OP || OpCode[0] == EFI_IFR_SUBTITLE_OP) {
          if (Length < 6) {
            return EFI_INVALID_PARAMETER;
          }
          Entry.Prompt = Read16(OpCode + 2);
          Entry.Help = Read16(OpCode + 4);
        } else if (!Question(Entry)) {
          return EFI_INVALID_PARAMETER;
        }
        if (OpCode[0] == EFI_IFR_STRING_OP) {
          Entry.Width = static_cast<UINTN>(OpCode[14]) * sizeof(CHAR16);
        } else if (OpCode[0] == EFI_IFR_ONE_OF_OP) {
          Entry.Width = OneOfWidth(OpCode[13]);
        } else if (OpCode[0] == EFI_IFR_ACTION_OP && Length >= sizeof(EFI_IFR_ACTION)) {
          Entry.QuestionConfig = Read16(OpCode + 13);
        }
        CurrentForm->Statements.push_back(Entry);
        if (OpensScope) {
          CurrentQuestion = &CurrentForm->Statements.back();
          Opened = Scope::Question;
        }
        break;
      }
      case EFI_IFR_ONE_OF_OPTION_OP:
        if (CurrentQuestion == nullptr || Length < 6) {
          return EFI_INVALID_PARAMETER;
        }
        CurrentQuestion->Options.push_back(
            {Read16(OpCode + 2), OpCode[4],
             ReadLittle(OpCode + 6, std::min<UINTN>(Length - 6, OneOfWidth(OpCode[5])))});
        break;
      case EFI_IFR_END_OP:
        if (Scopes.empty()) {
          return EFI_INVALID_PARAMETER;
        }
        if (Scopes.back() == Scope::Question) {
          CurrentQuestion = nullptr;
        } else if (Scopes.back() == Scope::Form) {
          CurrentForm = nullptr;
        }
        Scopes.pop_back();
        continue;
      default:
        // Labels, default stores and anything this browser does not show.
        break;
    }
    if (OpensScope) {
      Scopes.push_back(Opened);
    }
  }
  return Seen && Scopes.empty() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

VarStore *SetupBrowser::StoreOf(const Statement &Question) {
  for (VarStore &Store : Parsed.VarStores) {
    if (Question.VarStoreId != 0 && Store.Id == Question.VarStoreId) {
      return &Store;
    }
  }
  return nullptr;
}

const VarStore *SetupBrowser::StoreOf(const Statement &Question) const {
  return const_cast<SetupBrowser *>(this)->StoreOf(Question);
}

std::u16string SetupBrowser::Request(const VarStore &Store) const {
  std::u16string Text;
  AppendAscii(Text, "GUID=");
  const auto *Guid = reinterpret_cast<const UINT8 *>(&Store.Guid);
  for (UINTN Index = 0; Index < 16; ++Index) {
    AppendHex(Text, Guid[Index], 2);
  }
  AppendAscii(Text, "&NAME=");
  for (char Character : Store.Name) {
    AppendHex(Text, static_cast<UINT8>(Character), 4);
  }
  AppendAscii(Text, "&PATH=");
  for (UINT8 Byte : DevicePath) {
    AppendHex(Text, Byte, 2);
  }
  // One element per question stored in the varstore, in form order.
  for (const Form &Page : Parsed.Forms) {
    for (const Statement &Question : Page.Statements) {
      if (Question.QuestionId == 0 || Question.Width == 0 || Question.VarStoreId != Store.Id) {
        continue;
      }
      AppendAscii(Text, "&OFFSET=");
      AppendHex(Text, Question.VarOffset, 4);
      AppendAscii(Text, "&WIDTH=");
      AppendHex(Text, Question.Width, 4);
    }
  }
  return Text;
}

EFI_STATUS SetupBrowser::Extract(VarStore &Store) {
  auto *Routing = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(Boot, gEfiHiiConfigRoutingProtocolGuid);
  LastRequest = Request(Store);
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  LastExtractStatus = Access->ExtractConfig(Access, LastRequest.data(), &Progress, &Results);
  if (LastExtractStatus != EFI_SUCCESS) {
    return LastExtractStatus;
  }
  UINTN Size = Store.Buffer.size();
  EFI_STATUS Status = Routing->ConfigToBlock(Routing, Results, Store.Buffer.data(), &Size, &Progress);
  Boot->FreePool(Results);
  Store.Original = Store.Buffer;
  return Status;
}

void SetupBrowser::CallbackEach(EFI_BROWSER_ACTION Action) {
  for (const Form &Page : Parsed.Forms) {
    for (const Statement &Question : Page.Statements) {
      if (Question.QuestionId == 0 || (Question.QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0) {
        continue;
      }
      EFI_IFR_TYPE_VALUE Value{};
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      // EFI_UNSUPPORTED: the driver does not handle this action, which is fine.
      Access->Callback(Access, Action, Question.QuestionId, EFI_IFR_TYPE_UNDEFINED, &Value, &Request);
    }
  }
}

const Statement *SetupBrowser::Find(EFI_QUESTION_ID QuestionId) const {
  for (const Form &Page : Parsed.Forms) {
    for (const Statement &Question : Page.Statements) {
      if (Question.QuestionId == QuestionId) {
        return &Question;
      }
    }
  }
  return nullptr;
}

UINT64 SetupBrowser::Value(EFI_QUESTION_ID QuestionId) const {
  const Statement *Question = Find(QuestionId);
  const VarStore *Store = Question == nullptr ? nullptr : StoreOf(*Question);
  if (Store == nullptr || Question->VarOffset + Question->Width > Store->Buffer.size()) {
    return 0;
  }
  return ReadLittle(Store->Buffer.data() + Question->VarOffset, std::min<UINTN>(Question->Width, 8));
}

std::string SetupBrowser::Text(EFI_STRING_ID Id) const {
  auto *Strings = Locate<EFI_HII_STRING_PROTOCOL>(Boot, gEfiHiiStringProtocolGuid);
  if (Strings == nullptr || Id == 0) {
    return "";
  }
  UINTN Size = 0;
  CHAR16 Probe = 0;
  if (Strings->GetString(Strings, Language.c_str(), HiiHandle, Id, &Probe, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return "<string " + std::to_string(Id) + ">";
  }
  std::u16string Buffer(Size / sizeof(CHAR16), u'\0');
  Strings->GetString(Strings, Language.c_str(), HiiHandle, Id, Buffer.data(), &Size, nullptr);
  return ToText(Buffer.c_str());
}

std::string SetupBrowser::ValueText(EFI_QUESTION_ID QuestionId) const {
  const Statement *Question = Find(QuestionId);
  const VarStore *Store = Question == nullptr ? nullptr : StoreOf(*Question);
  if (Store == nullptr || Question->VarOffset + Question->Width > Store->Buffer.size()) {
    return "";
  }
  if (Question->OpCode == EFI_IFR_STRING_OP) {
    std::u16string Text;
    for (UINTN Index = 0; Index + 1 < Question->Width; Index += 2) {
      const CHAR16 Character =
          static_cast<CHAR16>(Read16(Store->Buffer.data() + Question->VarOffset + Index));
      if (Character == 0) {
        break;
      }
      Text += Character;
    }
    return ToText(Text.c_str());
  }
  const UINT64 Current = Value(QuestionId);
  for (const Option &Choice : Question->Options) {
    if (Choice.Value == Current) {
      return Text(Choice.Text);
    }
  }
  return "?";
}

std::string SetupBrowser::Render() const {
  std::ostringstream Screen;
  const std::string Rule(kScreenWidth, '-');
  Screen << '/' << Rule << "\\\n";
  Screen << '|' << Center(Text(Parsed.Title), kScreenWidth) << "|\n";
  if (!Parsed.Forms.empty()) {
    Screen << '|' << Center(Text(Parsed.Forms.front().Title), kScreenWidth) << "|\n";
  }
  Screen << '\\' << Rule << "/\n";
  if (!Parsed.Forms.empty()) {
    for (const Statement &Entry : Parsed.Forms.front().Statements) {
      switch (Entry.OpCode) {
        case EFI_IFR_STRING_OP:
          Screen << "  " << Pad(Text(Entry.Prompt), kPromptColumn) << '<' << ValueText(Entry.QuestionId)
                 << '>' << ((Entry.QuestionFlags & EFI_IFR_FLAG_READ_ONLY) != 0 ? " (read-only)" : "")
                 << '\n';
          break;
        case EFI_IFR_ONE_OF_OP:
          Screen << "  " << Pad(Text(Entry.Prompt), kPromptColumn) << '[' << ValueText(Entry.QuestionId)
                 << "]\n";
          break;
        case EFI_IFR_ACTION_OP:
          Screen << "> " << Text(Entry.Prompt) << '\n';
          break;
        case EFI_IFR_SUBTITLE_OP:
          Screen << Text(Entry.Prompt) << '\n';
          break;
        case EFI_IFR_TEXT_OP:
          Screen << "  " << Text(Entry.Prompt) << '\n';
          break;
      }
    }
  }
  Screen << Rule << "\n  Enter=Select  F10=Save  Esc=Exit" << (Changed() ? "  (changed)" : "") << '\n';
  return Screen.str();
}

std::string SetupBrowser::RenderOptions(EFI_QUESTION_ID QuestionId) const {
  const Statement *Question = Find(QuestionId);
  if (Question == nullptr) {
    return "";
  }
  std::ostringstream Box;
  Box << "  +-- " << Text(Question->Prompt) << " --\n";
  const UINT64 Current = Value(QuestionId);
  for (const Option &Choice : Question->Options) {
    Box << "  | " << (Choice.Value == Current ? "(*) " : "( ) ") << Text(Choice.Text) << '\n';
  }
  Box << "  +--\n";
  return Box.str();
}

BOOLEAN SetupBrowser::Changed() const {
  for (const VarStore &Store : Parsed.VarStores) {
    if (Store.Buffer != Store.Original) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS SetupBrowser::ChooseOption(EFI_QUESTION_ID QuestionId, const std::string &OptionText) {
  const Statement *Question = Find(QuestionId);
  if (!Opened || Question == nullptr || Question->OpCode != EFI_IFR_ONE_OF_OP ||
      (Question->QuestionFlags & EFI_IFR_FLAG_READ_ONLY) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  VarStore *Store = StoreOf(*Question);
  for (const Option &Choice : Question->Options) {
    if (Text(Choice.Text) != OptionText) {
      continue;
    }
    if (Store == nullptr || Question->VarOffset + Question->Width > Store->Buffer.size()) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Index = 0; Index < Question->Width; ++Index) {
      Store->Buffer[Question->VarOffset + Index] = static_cast<UINT8>(Choice.Value >> (8 * Index));
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS SetupBrowser::Activate(EFI_QUESTION_ID QuestionId) {
  const Statement *Question = Find(QuestionId);
  if (!Opened || Question == nullptr || Question->OpCode != EFI_IFR_ACTION_OP) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Question->QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0) {
    return EFI_SUCCESS;
  }
  EFI_IFR_TYPE_VALUE Value{};
  Value.string = Question->QuestionConfig;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status =
      Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, QuestionId, EFI_IFR_TYPE_ACTION, &Value, &Request);
  if (Status != EFI_SUCCESS && Status != EFI_UNSUPPORTED) {
    return Status;
  }
  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, QuestionId, EFI_IFR_TYPE_ACTION, &Value, &Request);
  LastActionRequest = Request;
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      return Submit();
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      Status = Submit();
      // A submit the driver refused keeps the form open with the user's changes.
      if (Status == EFI_SUCCESS) {
        Close();
      }
      return Status;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Discard();
      Close();
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      Discard();
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      Close();
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS SetupBrowser::Submit() {
  auto *Routing = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(Boot, gEfiHiiConfigRoutingProtocolGuid);
  for (VarStore &Store : Parsed.VarStores) {
    if (Store.Buffer == Store.Original) {
      continue;
    }
    std::u16string Request = this->Request(Store);
    EFI_STRING Configuration = nullptr;
    EFI_STRING Progress = nullptr;
    EFI_STATUS Status = Routing->BlockToConfig(Routing, Request.data(), Store.Buffer.data(),
                                               Store.Buffer.size(), &Configuration, &Progress);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    LastConfiguration = Configuration;
    Boot->FreePool(Configuration);
    Progress = nullptr;
    ++Submits;
    LastRouteStatus = Access->RouteConfig(Access, LastConfiguration.data(), &Progress);
    LastRouteProgress = Progress == nullptr ? -1 : Progress - LastConfiguration.data();
    if (LastRouteStatus != EFI_SUCCESS) {
      return LastRouteStatus;
    }
    Store.Original = Store.Buffer;
  }
  return EFI_SUCCESS;
}

void SetupBrowser::Discard() {
  for (VarStore &Store : Parsed.VarStores) {
    Store.Buffer = Store.Original;
  }
}

void SetupBrowser::Close() {
  CallbackEach(EFI_BROWSER_ACTION_FORM_CLOSE);
  Opened = FALSE;
}

}  // namespace browser
