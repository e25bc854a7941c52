// The setup screen as the key navigator drives it: statements by their place in the form and
// options by their place in the list (picking, saving, discarding and the defaults are the
// browser's own).
#include "Setup/SetupScreen.h"

#include <Uefi/HiiIfr.h>

namespace keru::platform {

StatementKind SetupScreen::KindOf(UINTN Statement) const {
  const ScreenQuestion *Question = StatementAt(Statement);
  if (Question == nullptr) {
    return StatementKind::Text;
  }
  if (Question->OpCode == EFI_IFR_ACTION_OP) {
    return StatementKind::Action;
  }
  if (Changeable(Statement)) {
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

EFI_STATUS SetupScreen::PressAction(UINTN Statement) {
  const ScreenQuestion *Question = StatementAt(Statement);
  return Question != nullptr ? Activate(Question->Id) : EFI_INVALID_PARAMETER;
}

}  // namespace keru::platform
