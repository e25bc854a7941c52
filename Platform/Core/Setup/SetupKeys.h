// The setup browser's keyboard layer, in two portable steps that the host build tests:
//
//   KeyDecoder       PS/2 scan codes (set 1, as the 8042 hands them over when it translates,
//                    or set 2, as the keyboard sends them) to the keys a setup screen knows;
//   SetupNavigator   those keys to the browser's moves over a form: the cursor over the
//                    statements, the pop-up list of a one-of, the "unsaved changes" question,
//                    F9 (defaults) and F10 (save and exit).
//
// The navigator changes nothing itself: every change goes through the form it drives (a
// class with the members listed at SetupNavigator), so that the driver behind the form sees
// the same Callback and RouteConfig calls whichever way the person got there.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

enum class SetupKey : UINT8 { None, Up, Down, Enter, Escape, F9, F10, Yes, No, Other };

enum class ScanCodeSet : UINT8 { Set1, Set2 };

// One decoded press. Repeat: the keyboard's typematic repeat of a key still held down.
struct KeyPress {
  SetupKey Key;
  bool Repeat;
};

class KeyDecoder {
 public:
  explicit constexpr KeyDecoder(ScanCodeSet Set = ScanCodeSet::Set2) : Set(Set) {}

  ScanCodeSet CodeSet() const { return Set; }

  // One byte from the keyboard; a key on a make code, SetupKey::None on prefixes, releases
  // and the keyboard's own answers (ACK, self-test, resend, overrun).
  KeyPress Feed(UINT8 Code) {
    if (Skip > 0) {
      Skip--;  // the rest of the Pause key's sequence
      return {SetupKey::None, false};
    }
    if (Code == 0x00 || Code == 0xFF || Code == 0xFA || Code == 0xFE ||
        (Set == ScanCodeSet::Set2 && Code == 0xAA)) {
      Extended = Release = false;
      return {SetupKey::None, false};
    }
    if (Code == 0xE1) {
      // Pause: E1 1D 45 E1 9D C5 (set 1), E1 14 77 E1 F0 14 F0 77 (set 2); no release.
      Skip = Set == ScanCodeSet::Set1 ? 5 : 7;
      Extended = Release = false;
      return {SetupKey::None, false};
    }
    if (Code == 0xE0) {
      Extended = true;
      return {SetupKey::None, false};
    }
    bool Released = false;
    if (Set == ScanCodeSet::Set2) {
      if (Code == 0xF0) {
        Release = true;
        return {SetupKey::None, false};
      }
      Released = Release;
    } else {
      Released = (Code & 0x80) != 0;
      Code &= 0x7F;
    }
    const UINT16 Full = (UINT16)((Extended ? 0xE000 : 0) | Code);
    Extended = Release = false;
    if (Released) {
      if (Full == Held) {
        Held = 0;
      }
      return {SetupKey::None, false};
    }
    const bool Repeat = Full == Held;
    Held = Full;
    return {Translate(Full), Repeat};
  }

 private:
  SetupKey Translate(UINT16 Full) const {
    const UINT8 Code = (UINT8)Full;
    // The keypad's 8, 2 and Enter count as Up, Down and Enter with or without NumLock.
    if (Set == ScanCodeSet::Set1) {
      switch (Code) {
        case 0x48:
          return SetupKey::Up;
        case 0x50:
          return SetupKey::Down;
        case 0x1C:
          return SetupKey::Enter;
        case 0x01:
          return Full == Code ? SetupKey::Escape : SetupKey::Other;
        case 0x43:
          return Full == Code ? SetupKey::F9 : SetupKey::Other;
        case 0x44:
          return Full == Code ? SetupKey::F10 : SetupKey::Other;
        case 0x15:
          return Full == Code ? SetupKey::Yes : SetupKey::Other;
        case 0x31:
          return Full == Code ? SetupKey::No : SetupKey::Other;
        default:
          return SetupKey::Other;
      }
    }
    switch (Code) {
      case 0x75:
        return SetupKey::Up;
      case 0x72:
        return SetupKey::Down;
      case 0x5A:
        return SetupKey::Enter;
      case 0x76:
        return Full == Code ? SetupKey::Escape : SetupKey::Other;
      case 0x01:
        return Full == Code ? SetupKey::F9 : SetupKey::Other;
      case 0x09:
        return Full == Code ? SetupKey::F10 : SetupKey::Other;
      case 0x35:
        return Full == Code ? SetupKey::Yes : SetupKey::Other;
      case 0x31:
        return Full == Code ? SetupKey::No : SetupKey::Other;
      default:
        return SetupKey::Other;
    }
  }

  ScanCodeSet Set;
  bool Extended = false;
  bool Release = false;
  UINT8 Skip = 0;
  UINT16 Held = 0;  // the key last pressed and not yet released (E0 prefix in the high byte)
};

inline const char *SetupKeyName(SetupKey Key) {
  switch (Key) {
    case SetupKey::Up:
      return "Up";
    case SetupKey::Down:
      return "Down";
    case SetupKey::Enter:
      return "Enter";
    case SetupKey::Escape:
      return "Esc";
    case SetupKey::F9:
      return "F9";
    case SetupKey::F10:
      return "F10";
    case SetupKey::Yes:
      return "Y";
    case SetupKey::No:
      return "N";
    case SetupKey::Other:
      return "another key";
    default:
      return "no key";
  }
}

enum class StatementKind : UINT8 {
  Text,    // shown with its help, not changed here (a read-only or text question)
  OneOf,   // Enter opens the list of its options
  Action,  // Enter activates it
};

enum class SetupMode : UINT8 {
  Form,     // the cursor moves over the statements
  List,     // the options of the one-of under the cursor are open
  Confirm,  // Esc with unsaved changes: save, discard, or stay
  Closed,   // the person left the form
};

// The choices of the "unsaved changes" question, top to bottom.
enum ConfirmChoice : UINTN { kConfirmSave = 0, kConfirmDiscard = 1, kConfirmStay = 2 };
inline constexpr UINTN kConfirmChoices = 3;
inline constexpr const char *kConfirmQuestion = "Changes have not been saved.";
inline constexpr const char *kConfirmTexts[kConfirmChoices] = {"Save and exit", "Discard and exit",
                                                               "Stay in the form"};

// What the screen shows besides the form's own values.
struct SetupView {
  SetupMode Mode = SetupMode::Closed;
  UINTN Cursor = 0;         // statement under the cursor
  UINTN ListCursor = 0;     // highlighted option while the list is open
  UINTN ConfirmCursor = 0;  // highlighted choice of the question
  const char *Notice = "";  // one line for the status bar ("" for none)
};

// Form: the browser's side, with
//   UINTN StatementCount() const;  StatementKind KindOf(UINTN) const;
//   UINTN OptionsOf(UINTN) const;
//   UINTN ChosenOf(UINTN) const;              // OptionsOf when the value matches none
//   EFI_STATUS PickOption(UINTN, UINTN);      // the browser's copy, callbacks if flagged
//   EFI_STATUS PressAction(UINTN);            // CHANGING/CHANGED and the action request
//   bool IsOpen() const;  bool Modified() const;
//   EFI_STATUS SaveAndExit();  void DiscardAndExit();
//   bool HasDefaults() const;  EFI_STATUS LoadDefaults();
template <class Form>
class SetupNavigator {
 public:
  explicit SetupNavigator(Form &Driven) : Driven(Driven) {}

  // The form as just drawn: the cursor on the first statement.
  void Start() {
    State = SetupView{};
    State.Mode = Driven.IsOpen() ? SetupMode::Form : SetupMode::Closed;
    LastStatus = EFI_SUCCESS;
  }

  const SetupView &View() const { return State; }

  // One key; true when what the screen shows may have changed.
  bool Handle(KeyPress Press) {
    if (Press.Key == SetupKey::None) {
      return false;
    }
    // Held arrows scroll; a held Enter, Esc, F9, F10, Y or N acts once.
    if (Press.Repeat && Press.Key != SetupKey::Up && Press.Key != SetupKey::Down) {
      Ignored++;
      return false;
    }
    bool Changed = false;
    switch (State.Mode) {
      case SetupMode::Form:
        Changed = InForm(Press.Key);
        break;
      case SetupMode::List:
        Changed = InList(Press.Key);
        break;
      case SetupMode::Confirm:
        Changed = InConfirm(Press.Key);
        break;
      case SetupMode::Closed:
        break;
    }
    if (!Changed) {
      Ignored++;
    }
    if (!Driven.IsOpen()) {
      State.Mode = SetupMode::Closed;
    }
    return Changed;
  }

  EFI_STATUS LastStatus = EFI_SUCCESS;
  UINTN Ignored = 0;  // keys that changed nothing

 private:
  bool Move(UINTN &Cursor, UINTN Count, SetupKey Key) {
    if (Key == SetupKey::Up && Cursor > 0) {
      Cursor--;
      return true;
    }
    if (Key == SetupKey::Down && Cursor + 1 < Count) {
      Cursor++;
      return true;
    }
    return false;
  }

  bool Notice(const char *Text) {
    const bool Same = State.Notice == Text;
    State.Notice = Text;
    return !Same;
  }

  bool InForm(SetupKey Key) {
    const UINTN Count = Driven.StatementCount();
    switch (Key) {
      case SetupKey::Up:
      case SetupKey::Down:
        if (Move(State.Cursor, Count, Key)) {
          State.Notice = "";
          return true;
        }
        return false;
      case SetupKey::Enter:
        if (State.Cursor >= Count) {
          return false;
        }
        if (Driven.KindOf(State.Cursor) == StatementKind::OneOf &&
            Driven.OptionsOf(State.Cursor) > 0) {
          const UINTN Chosen = Driven.ChosenOf(State.Cursor);
          State.ListCursor = Chosen < Driven.OptionsOf(State.Cursor) ? Chosen : 0;
          State.Mode = SetupMode::List;
          State.Notice = "";
          return true;
        }
        if (Driven.KindOf(State.Cursor) == StatementKind::Action) {
          LastStatus = Driven.PressAction(State.Cursor);
          State.Notice = EFI_ERROR(LastStatus) ? "The action failed" : "";
          return true;
        }
        return false;
      case SetupKey::Escape:
        if (Driven.Modified()) {
          State.Mode = SetupMode::Confirm;
          State.ConfirmCursor = kConfirmStay;
          State.Notice = "";
          return true;
        }
        Driven.DiscardAndExit();
        return true;
      case SetupKey::F10:
        return Save();
      case SetupKey::F9:
        if (!Driven.HasDefaults()) {
          return Notice("This form has no defaults");
        }
        LastStatus = Driven.LoadDefaults();
        State.Notice = EFI_ERROR(LastStatus) ? "Loading the defaults failed" : "Defaults loaded";
        return true;
      default:
        return false;
    }
  }

  bool InList(SetupKey Key) {
    switch (Key) {
      case SetupKey::Up:
      case SetupKey::Down:
        return Move(State.ListCursor, Driven.OptionsOf(State.Cursor), Key);
      case SetupKey::Enter:
        LastStatus = Driven.PickOption(State.Cursor, State.ListCursor);
        State.Notice = EFI_ERROR(LastStatus) ? "The choice was refused" : "";
        State.Mode = SetupMode::Form;
        return true;
      case SetupKey::Escape:
        State.Mode = SetupMode::Form;
        return true;
      default:
        return false;
    }
  }

  bool InConfirm(SetupKey Key) {
    switch (Key) {
      case SetupKey::Up:
      case SetupKey::Down:
        return Move(State.ConfirmCursor, kConfirmChoices, Key);
      case SetupKey::Yes:
        return Save();
      case SetupKey::No:
        Driven.DiscardAndExit();
        return true;
      case SetupKey::Escape:
        State.Mode = SetupMode::Form;
        return true;
      case SetupKey::Enter:
        if (State.ConfirmCursor == kConfirmSave) {
          return Save();
        }
        if (State.ConfirmCursor == kConfirmDiscard) {
          Driven.DiscardAndExit();
          return true;
        }
        State.Mode = SetupMode::Form;
        return true;
      default:
        return false;
    }
  }

  // F10, or "save" in the question: a failed save keeps the form and the changes.
  bool Save() {
    LastStatus = Driven.SaveAndExit();
    if (EFI_ERROR(LastStatus)) {
      State.Mode = SetupMode::Form;
      State.Notice = "Saving failed: the changes are kept";
    }
    return true;
  }

  Form &Driven;
  SetupView State;
};

}  // namespace keru::platform
