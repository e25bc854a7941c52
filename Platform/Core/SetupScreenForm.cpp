// The setup screen as the key navigator drives it: statements by their place in the form,
// options by their place in the list, and the browser's own save, discard and defaults.
#include "SetupScreen.h"

#include "Memory.h"

#include <Uefi/HiiIfr.h>

namespace keru::platform {
namespace {

void WriteLittle(UINT8 *Bytes, UINTN Width, UINT64 Value) {
  for (UINTN Index = 0; Index < Width; Index++) {
    Bytes[Index] = (UINT8)(Value >> (8 * Index));
  }
}

// The value type that a Callback is told for a one-of of Width bytes.
UINT8 NumericType(UINTN Width) {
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

StatementKind SetupScreen::KindOf(UINTN Statement) const {
  const ScreenQuestion *Question = StatementAt(Statement);
  if (Question == nullptr) {
    return StatementKind::Text;
  }
  if (Question->OpCode == EFI_IFR_ACTION_OP) {
    return StatementKind::Action;
  }
  if (Question->OpCode == EFI_IFR_ONE_OF_OP && (Question->Flags & EFI_IFR_FLAG_READ_ONLY) == 0) {
    return StatementKind::OneOf;
  }
  return StatementKind::Text;
}

UINTN SetupScreen::OptionsOf(UINTN Statement) const {
  const ScreenQuestion *Question = StatementAt(Statement);
  return Question != nullptr ? Question->OptionCount : 0;
}

UINTN SetupScreen::ChosenOf(UINTN Statement) const {
  const ScreenQuestion *Question = StatementAt(Statement);
  if (Question == nullptr) {
    return 0;
  }
  const UINT64 Current = Value(Question->Id);
  for (UINTN Index = 0; Index < Question->OptionCount; Index++) {
    if (Question->Options[Index].Value == Current) {
      return Index;
    }
  }
  return Question->OptionCount;
}

EFI_STATUS SetupScreen::PickOption(UINTN Statement, UINTN Option) {
  const ScreenQuestion *Question = StatementAt(Statement);
  if (!Opened || KindOf(Statement) != StatementKind::OneOf || Option >= Question->OptionCount) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Picked = Question->Options[Option].Value;
  if ((Question->Flags & EFI_IFR_FLAG_CALLBACK) != 0) {
    // The driver may refuse the change while it is CHANGING; CHANGED only reports it.
    EFI_IFR_TYPE_VALUE Value = {};
    Value.u64 = Picked;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    const UINT8 Type = NumericType(Question->Width);
    EFI_STATUS Status =
        Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, Question->Id, Type, &Value, &Request);
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
      return Status;
    }
    WriteLittle(Storage + Question->Offset, Question->Width, Picked);
    Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, Question->Id, Type, &Value, &Request);
    return EFI_SUCCESS;
  }
  WriteLittle(Storage + Question->Offset, Question->Width, Picked);
  return EFI_SUCCESS;
}

EFI_STATUS SetupScreen::PressAction(UINTN Statement) {
  const ScreenQuestion *Question = StatementAt(Statement);
  return Question != nullptr ? Activate(Question->Id) : EFI_INVALID_PARAMETER;
}

bool SetupScreen::Modified() const {
  return Opened && !SameBytes(Storage, Original, StorageSize);
}

EFI_STATUS SetupScreen::SaveAndExit() {
  if (!Opened) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = Submit();
  if (!EFI_ERROR(Status)) {
    Opened = false;
  }
  return Status;
}

void SetupScreen::DiscardAndExit() {
  CopyBytes(Storage, Original, StorageSize);
  Opened = false;
}

bool SetupScreen::HasDefaults() const {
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
EFI_STATUS SetupScreen::LoadDefaults() {
  if (!Opened) {
    return EFI_NOT_READY;
  }
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    if (KindOf(Index) != StatementKind::OneOf) {
      continue;
    }
    for (UINTN Option = 0; Option < Questions[Index].OptionCount; Option++) {
      if ((Questions[Index].Options[Option].Flags & EFI_IFR_OPTION_DEFAULT) != 0) {
        EFI_STATUS Status = PickOption(Index, Option);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        break;
      }
    }
  }
  return EFI_SUCCESS;
}

}  // namespace keru::platform
