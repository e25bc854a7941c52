// The setup browser's key layer: scan codes to keys, and key sequences to what the form
// holds and what the driver stored.
#include "Platform/Core/Setup/SetupKeys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace keru::platform {
namespace {

// --- scan codes ---------------------------------------------------------------------------

struct DecodeCase {
  const char *Name;
  ScanCodeSet Set;
  std::vector<UINT8> Bytes;
  std::string Keys;  // one letter per key produced; upper case: a typematic repeat
};

void PrintTo(const DecodeCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

// u Up, d Down, e Enter, x Esc, 9 F9, 0 F10, y Y, n N, ? another key.
char Letter(KeyPress Press) {
  const char *Letters = " udex90yn?";
  const char Base = Letters[(int)Press.Key];
  return Press.Repeat && Base >= 'a' ? (char)(Base - 'a' + 'A') : Base;
}

class KeyDecoderTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, GivesTheKeysOfTheBytes) {
  KeyDecoder Decoder(GetParam().Set);
  std::string Keys;
  for (UINT8 Byte : GetParam().Bytes) {
    const KeyPress Press = Decoder.Feed(Byte);
    if (Press.Key != SetupKey::None) {
      Keys += Letter(Press);
    }
  }
  EXPECT_EQ(Keys, GetParam().Keys);
}

INSTANTIATE_TEST_SUITE_P(
    ScanCodes, KeyDecoderTest,
    testing::Values(
        // The keys of the form, pressed and released, in both sets.
        DecodeCase{"Set1Keys",
                   ScanCodeSet::Set1,
                   {0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x50, 0xE0, 0xD0, 0x1C, 0x9C,
                    0x01, 0x81, 0x43, 0xC3, 0x44, 0xC4, 0x15, 0x95, 0x31, 0xB1},
                   "udex90yn"},
        DecodeCase{
            "Set2Keys",
            ScanCodeSet::Set2,
            {0xE0, 0x75, 0xE0, 0xF0, 0x75, 0xE0, 0x72, 0xE0, 0xF0, 0x72, 0x5A, 0xF0, 0x5A, 0x76,
             0xF0, 0x76, 0x01, 0xF0, 0x01, 0x09, 0xF0, 0x09, 0x35, 0xF0, 0x35, 0x31, 0xF0, 0x31},
            "udex90yn"},
        // The same byte means different keys in the two sets: 0x01 is Esc in set 1, F9 in 2.
        DecodeCase{"Set1ByteOneIsEsc", ScanCodeSet::Set1, {0x01, 0x81}, "x"},
        DecodeCase{"Set2ByteOneIsF9", ScanCodeSet::Set2, {0x01, 0xF0, 0x01}, "9"},
        // The keypad's 8, 2 and Enter move and select too.
        DecodeCase{"Set2Keypad",
                   ScanCodeSet::Set2,
                   {0x75, 0xF0, 0x75, 0x72, 0xF0, 0x72, 0xE0, 0x5A, 0xE0, 0xF0, 0x5A},
                   "ude"},
        // A held key repeats its make code without a release; after the release it counts
        // as a new press again.
        DecodeCase{"Set2Repeat",
                   ScanCodeSet::Set2,
                   {0x5A, 0x5A, 0x5A, 0xF0, 0x5A, 0x5A, 0xE0, 0x72, 0xE0, 0x72},
                   "eEEedD"},
        DecodeCase{
            "Set1Repeat", ScanCodeSet::Set1, {0xE0, 0x48, 0xE0, 0x48, 0xE0, 0xC8, 0x1C}, "uUe"},
        // Another key in between ends the repeat.
        DecodeCase{"RepeatBrokenByOtherKey", ScanCodeSet::Set2, {0x5A, 0x1C, 0x5A}, "e?e"},
        // Unknown keys, extended keys that share a base code with a known key (E0 76 is no
        // Esc), and the keyboard's own answers (ACK, self-test passed, resend, overrun).
        DecodeCase{"Set2Unknown",
                   ScanCodeSet::Set2,
                   {0x1C, 0xF0, 0x1C, 0xE0, 0x76, 0xE0, 0xF0, 0x76, 0xFA, 0xAA, 0xFE, 0x00, 0xFF},
                   "??"},
        DecodeCase{
            "Set1Unknown", ScanCodeSet::Set1, {0x1E, 0x9E, 0xE0, 0x01, 0xFA, 0xFE, 0x00}, "??"},
        // Pause sends a sequence of its own and no release; nothing of it is a key.
        DecodeCase{"Set1Pause", ScanCodeSet::Set1, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1C}, "e"},
        DecodeCase{"Set2Pause",
                   ScanCodeSet::Set2,
                   {0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77, 0x5A},
                   "e"}),
    [](const testing::TestParamInfo<DecodeCase> &Info) { return std::string(Info.param.Name); });

// --- the navigator over a form ------------------------------------------------------------

// The KERU Settings form as a browser holds it: the read-only stored resolution, the one-of
// with four modes, "Commit Changes and Exit" and "Discard Changes and Exit". The driver's
// side is recorded: its callbacks and what RouteConfig stored.
struct FakeForm {
  StatementKind Kinds[4] = {StatementKind::Text, StatementKind::OneOf, StatementKind::Action,
                            StatementKind::Action};
  UINTN Value = 0;     // the browser's copy of the resolution index
  UINTN Original = 0;  // as the driver reported it
  UINTN Stored = 0;    // what the driver stored
  bool Open = true;
  bool Defaults = false;
  UINTN DefaultOption = 1;
  EFI_STATUS RouteStatus = EFI_SUCCESS;
  EFI_STATUS PickStatus = EFI_SUCCESS;
  UINTN Routes = 0;
  UINTN Callbacks = 0;

  UINTN StatementCount() const { return 4; }
  StatementKind KindOf(UINTN Statement) const { return Kinds[Statement]; }
  UINTN OptionsOf(UINTN Statement) const { return Statement == 1 ? 4 : 0; }
  UINTN ChosenOf(UINTN Statement) const { return Statement == 1 ? Value : 0; }
  EFI_STATUS PickOption(UINTN Statement, UINTN Option) {
    EXPECT_TRUE(Open);
    EXPECT_EQ(Statement, 1u);
    EXPECT_LT(Option, 4u);
    if (!EFI_ERROR(PickStatus)) {
      Value = Option;
    }
    return PickStatus;
  }
  bool IsOpen() const { return Open; }
  bool Modified() const { return Open && Value != Original; }
  EFI_STATUS Route() {
    if (Value == Original) {
      return EFI_SUCCESS;  // a browser routes nothing that did not change
    }
    Routes++;
    if (EFI_ERROR(RouteStatus)) {
      return RouteStatus;
    }
    Stored = Original = Value;
    return EFI_SUCCESS;
  }
  EFI_STATUS SaveAndExit() {
    EXPECT_TRUE(Open);
    EFI_STATUS Status = Route();
    if (!EFI_ERROR(Status)) {
      Open = false;
    }
    return Status;
  }
  void DiscardAndExit() {
    EXPECT_TRUE(Open);
    Value = Original;
    Open = false;
  }
  // cfgpanel's Callback: submit and exit for question 3, discard and exit for question 4.
  EFI_STATUS PressAction(UINTN Statement) {
    EXPECT_TRUE(Open);
    Callbacks++;
    if (Statement == 2) {
      return SaveAndExit();
    }
    DiscardAndExit();
    return EFI_SUCCESS;
  }
  bool HasDefaults() const { return Defaults; }
  EFI_STATUS LoadDefaults() { return PickOption(1, DefaultOption); }
};

KeyPress KeyOf(char Letter) {
  switch (Letter) {
    case 'u':
      return {SetupKey::Up, false};
    case 'd':
      return {SetupKey::Down, false};
    case 'e':
      return {SetupKey::Enter, false};
    case 'E':
      return {SetupKey::Enter, true};
    case 'x':
      return {SetupKey::Escape, false};
    case 'X':
      return {SetupKey::Escape, true};
    case '9':
      return {SetupKey::F9, false};
    case '0':
      return {SetupKey::F10, false};
    case 'y':
      return {SetupKey::Yes, false};
    case 'n':
      return {SetupKey::No, false};
    case 'D':
      return {SetupKey::Down, true};
    default:
      return {SetupKey::Other, false};
  }
}

// The view is consistent with the form after every key: the cursors in range, the list open
// only on a one-of, closed exactly when the form is left.
void ExpectConsistent(const SetupNavigator<FakeForm> &Navigator, const FakeForm &Form) {
  const SetupView &View = Navigator.View();
  EXPECT_LT(View.Cursor, Form.StatementCount());
  EXPECT_LT(View.ConfirmCursor, kConfirmChoices);
  EXPECT_EQ(View.Mode == SetupMode::Closed, !Form.IsOpen());
  if (View.Mode == SetupMode::List) {
    EXPECT_EQ(Form.KindOf(View.Cursor), StatementKind::OneOf);
    EXPECT_LT(View.ListCursor, Form.OptionsOf(View.Cursor));
  }
  if (View.Mode == SetupMode::Confirm) {
    EXPECT_TRUE(Form.Modified());
  }
}

void PressAll(SetupNavigator<FakeForm> &Navigator, const FakeForm &Form, const std::string &Keys) {
  for (char Letter : Keys) {
    Navigator.Handle(KeyOf(Letter));
    ExpectConsistent(Navigator, Form);
  }
}

struct NavigateCase {
  const char *Name;
  UINTN Stored;  // what the driver holds when the form opens
  std::string Keys;
  SetupMode Mode;
  UINTN Cursor;
  UINTN Value;  // the browser's copy afterwards
  UINTN StoredAfter;
  UINTN Routes;
  UINTN Callbacks;
};

void PrintTo(const NavigateCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class SetupNavigatorTest : public testing::TestWithParam<NavigateCase> {};

TEST_P(SetupNavigatorTest, KeysLeaveFormAndStore) {
  const NavigateCase &Case = GetParam();
  FakeForm Form;
  Form.Value = Form.Original = Form.Stored = Case.Stored;
  SetupNavigator<FakeForm> Navigator(Form);
  Navigator.Start();
  PressAll(Navigator, Form, Case.Keys);
  EXPECT_EQ(Navigator.View().Mode, Case.Mode);
  EXPECT_EQ(Navigator.View().Cursor, Case.Cursor);
  EXPECT_EQ(Form.Value, Case.Value);
  EXPECT_EQ(Form.Stored, Case.StoredAfter);
  EXPECT_EQ(Form.Routes, Case.Routes);
  EXPECT_EQ(Form.Callbacks, Case.Callbacks);
}

using M = SetupMode;
INSTANTIATE_TEST_SUITE_P(
    Sequences, SetupNavigatorTest,
    testing::Values(
        // Down, Enter, Down, Down, Enter (1024x768), Down, Enter on "Commit Changes and Exit".
        NavigateCase{"CommitThroughTheAction", 0, "deddede", M::Closed, 2, 2, 2, 1, 1},
        // A change, Esc, Up to "Discard and exit", Enter: the copy back, nothing stored.
        NavigateCase{"EscDiscard", 2, "deuuexue", M::Closed, 1, 2, 2, 0, 0},
        NavigateCase{"EscThenNo", 2, "deuexn", M::Closed, 1, 2, 2, 0, 0},
        NavigateCase{"EscThenYesSaves", 2, "deuexy", M::Closed, 1, 1, 1, 1, 0},
        NavigateCase{"EscThenSaveChoice", 0, "dedexuue", M::Closed, 1, 1, 1, 1, 0},
        // Esc in the question, or "Stay in the form", goes back with the change kept.
        NavigateCase{"EscTwiceStays", 0, "dedexx", M::Form, 1, 1, 0, 0, 0},
        NavigateCase{"StayChoice", 0, "dedexe", M::Form, 1, 1, 0, 0, 0},
        // Esc without a change leaves at once.
        NavigateCase{"EscUnchanged", 1, "dx", M::Closed, 1, 1, 1, 0, 0},
        // Esc in the list keeps the value; so does Enter on the option already chosen.
        NavigateCase{"EscInList", 1, "deddx", M::Form, 1, 1, 1, 0, 0},
        NavigateCase{"EnterOnSameOption", 1, "dee", M::Form, 1, 1, 1, 0, 0},
        // F10 saves and leaves; without a change it routes nothing.
        NavigateCase{"F10Saves", 0, "deddde0", M::Closed, 1, 3, 3, 1, 0},
        NavigateCase{"F10Unchanged", 0, "0", M::Closed, 0, 0, 0, 0, 0},
        // The discard action through the driver's Callback.
        NavigateCase{"DiscardAction", 0,
                     "deded"
                     "de",
                     M::Closed, 3, 0, 0, 0, 1},
        // The cursor stops at the ends; the list does too.
        NavigateCase{"CursorStopsAtEnds", 0, "uuudddddd", M::Form, 3, 0, 0, 0, 0},
        NavigateCase{"ListStopsAtEnds", 0, "deuudddddde", M::Form, 1, 3, 0, 0, 0},
        // Enter on the read-only statement, F9 on a form without defaults, unknown keys:
        // nothing happens.
        NavigateCase{"HarmlessKeys", 0, "e9?9?", M::Form, 0, 0, 0, 0, 0},
        // A held Enter acts once: the list opens and is not taken at once; a held Down scrolls.
        NavigateCase{"HeldEnterOnce", 0, "deEEEDD", M::List, 1, 0, 0, 0, 0},
        NavigateCase{"HeldEscOnce", 0, "dedexX", M::Confirm, 1, 1, 0, 0, 0},
        // Keys after the form was left change nothing.
        NavigateCase{"KeysAfterLeaving", 0, "xdedde0y", M::Closed, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<NavigateCase> &Info) { return std::string(Info.param.Name); });

TEST(SetupNavigatorEdges, KeysBeforeTheFormIsDrawnDoNothing) {
  FakeForm Form;
  SetupNavigator<FakeForm> Navigator(Form);
  for (char Letter : std::string("ddede0y")) {
    EXPECT_FALSE(Navigator.Handle(KeyOf(Letter)));
  }
  EXPECT_EQ(Form.Value, 0u);
  EXPECT_TRUE(Form.IsOpen());
  Navigator.Start();
  EXPECT_EQ(Navigator.View().Mode, SetupMode::Form);
  EXPECT_EQ(Navigator.View().Cursor, 0u);
}

TEST(SetupNavigatorEdges, StormWithoutSaveKeysStoresNothing) {
  FakeForm Form;
  SetupNavigator<FakeForm> Navigator(Form);
  Navigator.Start();
  // Hundreds of presses of every key that neither saves nor leaves: arrows, held keys,
  // unknown keys, F9, and Enter/Esc in patterns that open and close the list.
  std::string Storm;
  const char *Pattern = "uuuudDuu?9dedx?ueuEDD";
  for (int Round = 0; Round < 40; Round++) {
    Storm += Pattern;
  }
  PressAll(Navigator, Form, Storm);
  EXPECT_TRUE(Form.IsOpen());
  EXPECT_EQ(Form.Routes, 0u);
  EXPECT_EQ(Form.Stored, 0u);
  // The form still works as a form afterwards: a save stores the copy.
  PressAll(Navigator, Form,
           "uuuude"
           "dde0");
  EXPECT_EQ(Navigator.View().Mode, SetupMode::Closed);
  EXPECT_EQ(Form.Stored, 2u);
  EXPECT_EQ(Form.Routes, 1u);
}

TEST(SetupNavigatorEdges, FailedSaveKeepsTheFormAndTheChange) {
  FakeForm Form;
  Form.RouteStatus = EFI_DEVICE_ERROR;
  SetupNavigator<FakeForm> Navigator(Form);
  Navigator.Start();
  PressAll(Navigator, Form, "dede0");
  EXPECT_EQ(Navigator.LastStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(Navigator.View().Mode, SetupMode::Form);
  EXPECT_STRNE(Navigator.View().Notice, "");
  EXPECT_TRUE(Form.Modified());
  // The commit action fails the same way; Esc then still asks.
  PressAll(Navigator, Form, "de");
  EXPECT_EQ(Navigator.LastStatus, EFI_DEVICE_ERROR);
  EXPECT_TRUE(Form.IsOpen());
  PressAll(Navigator, Form, "x");
  EXPECT_EQ(Navigator.View().Mode, SetupMode::Confirm);
}

TEST(SetupNavigatorEdges, RefusedChoiceKeepsTheValue) {
  FakeForm Form;
  Form.PickStatus = EFI_ACCESS_DENIED;
  SetupNavigator<FakeForm> Navigator(Form);
  Navigator.Start();
  PressAll(Navigator, Form, "dedde");
  EXPECT_EQ(Form.Value, 0u);
  EXPECT_EQ(Navigator.View().Mode, SetupMode::Form);
  EXPECT_STRNE(Navigator.View().Notice, "");
}

TEST(SetupNavigatorEdges, F9LoadsDefaultsIntoTheCopyOnly) {
  FakeForm Form;
  Form.Defaults = true;
  SetupNavigator<FakeForm> Navigator(Form);
  Navigator.Start();
  PressAll(Navigator, Form, "9");
  EXPECT_EQ(Form.Value, 1u);
  EXPECT_EQ(Form.Routes, 0u);
  PressAll(Navigator, Form, "x");
  EXPECT_EQ(Navigator.View().Mode, SetupMode::Confirm);
}

}  // namespace
}  // namespace keru::platform
