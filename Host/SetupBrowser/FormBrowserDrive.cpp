// The setup browser's logic, driving: values as shown, actions and their requests, the
// submit through RouteConfig, one-of changes, defaults and the form's callbacks.
#include <Host/SetupBrowser/FormBrowser.h>
#include <Host/SetupBrowser/FormBrowserText.h>

#include <Uefi/HiiIfr.h>

namespace browser {

using namespace detail;

namespace {

// The value type that a Callback is told for a one-of of Width bytes.
UINT8 NumericType(UINTN Width) {
  // The type must match the one-of's storage width, because it tells the driver which member of
  // EFI_IFR_TYPE_VALUE to read. PickOption passes the same type to both of its callbacks.
  switch (Width) {
    case 1:
      return EFI_IFR_TYPE_NUM_SIZE_8;
    case 2:
      return EFI_IFR_TYPE_NUM_SIZE_16;
    case 4:
      return EFI_IFR_TYPE_NUM_SIZE_32;
    default:
      return EFI_IFR_TYPE_NUM_SIZE_64;
  }
}

}  // namespace

// The search runs in order, so the first of two questions with the same id wins. An unknown id
// gives null, which callers have to check.
const ScreenQuestion *FormBrowser::Find(EFI_QUESTION_ID Id) const {
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    if (Questions[Index].Id == Id) {
      return &Questions[Index];
    }
  }
  return nullptr;
}

// Reads from Storage, the edited copy, so a pending change shows before it is submitted. An
// unknown id or a question of width 0 reads as 0, which a caller cannot tell from a stored 0.
UINT64 FormBrowser::Value(EFI_QUESTION_ID Id) const {
  const ScreenQuestion *Question = Find(Id);
  if (Question == nullptr || Question->Width == 0) {
    return 0;
  }
  // A UINT64 holds eight bytes, so only the first eight bytes of a wider field are read.
  return ReadLittle(Storage + Question->Offset, Question->Width < 8 ? Question->Width : 8);
}

void FormBrowser::StringText(EFI_STRING_ID Id, char *Text, UINTN Size) const {
  CHAR16 Buffer[256];  // help texts run past a hundred characters
  UINTN BufferSize = sizeof(Buffer);
  // Id 0 is caught before GetString is called. BufferSize counts bytes, not characters, and a
  // failed lookup shows the id instead, so a missing string 7 reads "<string 7>".
  if (Id == 0 || EFI_ERROR(Strings->GetString(Strings, Language, HiiHandle, Id, Buffer, &BufferSize,
                                              nullptr))) {
    AsciiText Out(Text, Size);
    Out.Ascii("<string ");
    Out.Decimal(Id);
    Out.Put('>');
    return;
  }
  Utf16ToAscii(Buffer, sizeof(Buffer) / sizeof(CHAR16), Text, Size);
}

void FormBrowser::ValueText(EFI_QUESTION_ID Id, char *Text, UINTN Size) const {
  const ScreenQuestion *Question = Find(Id);
  // Terminating first means the early return below leaves an empty text. Size must be at least 1.
  Text[0] = '\0';
  if (Question == nullptr || Question->Width == 0) {
    return;
  }
  if (Question->OpCode == EFI_IFR_STRING_OP) {
    CHAR16 Value[64] = {};
    // At most 126 of the 128 bytes are filled, so the last CHAR16 stays zero and ends the text. A
    // field of 200 bytes gives 63 characters: the limit passed below is 100, but the conversion
    // stops at that zero.
    Copy(Value, Storage + Question->Offset,
         Question->Width < sizeof(Value) ? Question->Width : sizeof(Value) - 2);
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
  // A value that matches none of the options is shown as a number, so a stored 5 reads "(value 5,
  // no such option)".
  AsciiText Out(Text, Size);
  Out.Ascii("(value ");
  Out.Decimal(Current);
  Out.Ascii(", no such option)");
}

UINTN FormBrowser::OptionCount(EFI_QUESTION_ID Id) const {
  const ScreenQuestion *Question = Find(Id);
  return Question != nullptr ? Question->OptionCount : 0;
}

EFI_STATUS FormBrowser::Activate(EFI_QUESTION_ID Id) {
  const ScreenQuestion *Question = Find(Id);
  if (!Opened || Question == nullptr || Question->OpCode != EFI_IFR_ACTION_OP) {
    return EFI_INVALID_PARAMETER;
  }
  // An action that does not ask for callbacks has nothing to run, which counts as success.
  if ((Question->Flags & EFI_IFR_FLAG_CALLBACK) == 0) {
    return EFI_SUCCESS;
  }
  EFI_IFR_TYPE_VALUE Value = {};
  // The callback's value for an action is the QuestionConfig string id, not anything read from
  // Storage.
  Value.string = Question->QuestionConfig;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, Id, EFI_IFR_TYPE_ACTION,
                                       &Value, &Request);
  // EFI_UNSUPPORTED does not count as a refusal, so a driver that does not handle CHANGING still
  // gets CHANGED. Any other error ends the action here.
  if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
    return Status;
  }
  // Cleared again so that a request set during CHANGING is not mistaken for one made by CHANGED.
  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, Id, EFI_IFR_TYPE_ACTION, &Value,
                            &Request);
  // Recorded before the status check, so the request can be inspected even when CHANGED fails and
  // the request is not carried out.
  LastActionRequest = Request;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  switch (Request) {
    // Both requests send the changes and leave the form open, whatever the result.
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      return Submit();
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      // A submit the driver refused keeps the form open with the user's changes.
      return SaveAndExit();
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      DiscardAndExit();
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      // Drops the edits but keeps the form open, unlike DiscardAndExit.
      Copy(Storage, Original, StorageSize);
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      // Storage is left as it is, neither submitted nor restored. Modified() still turns false,
      // because it requires an open form.
      Opened = false;
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

// Turns the edited block into a configuration string, hands it to the driver, and moves the
// baseline in Original forward only when the driver accepts it.
EFI_STATUS FormBrowser::Submit() {
  if (Same(Storage, Original, StorageSize)) {
    return EFI_SUCCESS;  // nothing changed, nothing to route
  }
  CHAR16 Request[kRequestCapacity];
  BuildRequest(Request, kRequestCapacity);
  EFI_STRING Configuration = nullptr;
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status =
      Routing->BlockToConfig(Routing, Request, Storage, StorageSize, &Configuration, &Progress);
  // Nothing has reached the driver yet, so Submits and the LastRoute fields keep their earlier
  // values.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Submits++;
  // BlockToConfig used the same variable. Clearing it lets a driver that never sets Progress be
  // recorded as -1 below.
  Progress = nullptr;
  LastRouteStatus = Access->RouteConfig(Access, Configuration, &Progress);
  // The offset counts CHAR16 units from the start of the string, so a driver that stops at the
  // thirteenth character gives 12. It is worked out before Configuration is freed.
  LastRouteProgress = Progress == nullptr ? -1 : (INTN)(Progress - Configuration);
  Boot->FreePool(Configuration);
  if (EFI_ERROR(LastRouteStatus)) {
    return LastRouteStatus;
  }
  // After a refusal this copy is skipped, so Modified() stays true and the next Submit routes the
  // same changes again.
  Copy(Original, Storage, StorageSize);
  return EFI_SUCCESS;
}

bool FormBrowser::Changeable(UINTN Statement) const {
  const ScreenQuestion *Question = StatementAt(Statement);
  return Question != nullptr && Question->OpCode == EFI_IFR_ONE_OF_OP &&
         (Question->Flags & EFI_IFR_FLAG_READ_ONLY) == 0;
}

EFI_STATUS FormBrowser::PickOption(UINTN Statement, UINTN Option) {
  const ScreenQuestion *Question = StatementAt(Statement);
  // Changeable is false for a null statement, so testing it before OptionCount keeps the null
  // pointer from being read.
  if (!Opened || !Changeable(Statement) || Option >= Question->OptionCount) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Picked = Question->Options[Option].Value;
  if ((Question->Flags & EFI_IFR_FLAG_CALLBACK) != 0) {
    // The driver may refuse the change while it is CHANGING; CHANGED only reports it.
    EFI_IFR_TYPE_VALUE Value = {};
    // The union is little-endian and starts zeroed, so setting u64 also gives the right value in
    // the narrower members.
    Value.u64 = Picked;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    const UINT8 Type = NumericType(Question->Width);
    EFI_STATUS Status =
        Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, Question->Id, Type, &Value, &Request);
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
      return Status;
    }
    // The write sits between the two callbacks: a refused CHANGING leaves Storage untouched, and
    // CHANGED runs with the new value in place.
    WriteLittle(Storage + Question->Offset, Question->Width, Picked);
    Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, Question->Id, Type, &Value, &Request);
    return EFI_SUCCESS;
  }
  WriteLittle(Storage + Question->Offset, Question->Width, Picked);
  return EFI_SUCCESS;
}

bool FormBrowser::Modified() const {
  return Opened && !Same(Storage, Original, StorageSize);
}

// The form closes only when Submit succeeds. With no changes Submit succeeds without calling
// RouteConfig, so an unmodified form simply closes.
EFI_STATUS FormBrowser::SaveAndExit() {
  if (!Opened) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = Submit();
  if (!EFI_ERROR(Status)) {
    Opened = false;
  }
  return Status;
}

void FormBrowser::DiscardAndExit() {
  Copy(Storage, Original, StorageSize);
  Opened = false;
}

bool FormBrowser::HasDefaults() const {
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    for (UINTN Option = 0; Option < Questions[Index].OptionCount; Option++) {
      if ((Questions[Index].Options[Option].Flags & EFI_IFR_OPTION_DEFAULT) != 0) {
        return true;
      }
    }
  }
  return false;
}

// The standard defaults: each one-of takes its option marked as the default.
EFI_STATUS FormBrowser::LoadDefaults() {
  if (!Opened) {
    return EFI_NOT_READY;
  }
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    if (!Changeable(Index)) {
      continue;
    }
    for (UINTN Option = 0; Option < Questions[Index].OptionCount; Option++) {
      if ((Questions[Index].Options[Option].Flags & EFI_IFR_OPTION_DEFAULT) != 0) {
        // Going through PickOption runs the same callbacks as a user's choice. A refusal stops the
        // loop, and defaults picked before it stay in Storage, unsubmitted.
        EFI_STATUS Status = PickOption(Index, Option);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        // Only the first option marked as default counts.
        break;
      }
    }
  }
  return EFI_SUCCESS;
}

// Announces a form event such as FORM_OPEN to the questions that ask for callbacks. Opened is not
// tested, which lets SetupBrowser::Activate send FORM_CLOSE after the form has closed. The
// callbacks' statuses and requests are ignored.
void FormBrowser::NotifyQuestions(EFI_BROWSER_ACTION Action) {
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    if (Questions[Index].Id == 0 || (Questions[Index].Flags & EFI_IFR_FLAG_CALLBACK) == 0) {
      continue;
    }
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Access->Callback(Access, Action, Questions[Index].Id, EFI_IFR_TYPE_UNDEFINED, &Value, &Request);
  }
}

}  // namespace browser
