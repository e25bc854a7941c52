// The setup screen on the display: the form as the browser holds it, drawn in the console
// font. Layout in character cells: a title bar and the form title on top, the questions on
// the left (prompt, value, the options of a one-of), the help of the question in focus on
// the right, and a status bar at the bottom.
#include "Setup/SetupScreen.h"

#include "Machine/Console.h"
#include "Machine/Memory.h"
#include "Setup/TextCanvas.h"

#include <FontGlyphs.h>
#include <Uefi/HiiIfr.h>

namespace keru::platform {
namespace {

constexpr Pixel kBody = kSetupBodyColor;
constexpr Pixel kBar = kSetupBarColor;
constexpr Pixel kBarText = Rgb(0x00, 0x00, 0xA8);
constexpr Pixel kTitle = Rgb(0xFF, 0xFF, 0xFF);
constexpr Pixel kPrompt = Rgb(0xFF, 0xFF, 0xFF);
constexpr Pixel kReadOnly = Rgb(0xA8, 0xA8, 0xA8);
constexpr Pixel kValue = Rgb(0xFF, 0xFF, 0x55);
constexpr Pixel kOption = Rgb(0xC0, 0xC0, 0xC0);
constexpr Pixel kFocusBack = kSetupFocusColor;
constexpr Pixel kFocusText = Rgb(0x00, 0x00, 0x00);
constexpr Pixel kRule = Rgb(0x55, 0x55, 0xFF);
constexpr Pixel kHelpText = Rgb(0xC0, 0xC0, 0xC0);

// Width in cells of the widest value ("<1280x1024>" and the like) and the help panel's share.
constexpr UINT32 kValueCells = 14;
constexpr UINT32 kMinHelpCells = 24;

UINT32 Length(const char *Text) {
  UINT32 Count = 0;
  while (Text[Count] != '\0') {
    Count++;
  }
  return Count;
}

void Centered(TextCanvas &Screen, UINT32 Row, const char *Text, Pixel Foreground,
              Pixel Background) {
  const UINT32 Count = Length(Text);
  const UINT32 Column = Count < Screen.Columns() ? (Screen.Columns() - Count) / 2 : 0;
  Screen.Text(Column, Row, Text, Foreground, Background);
}

// A horizontal rule through the middle of a row of cells.
void Rule(TextCanvas &Screen, UINT32 Row) {
  Screen.Fill(0, Row * TextCanvas::CellHeight() + TextCanvas::CellHeight() / 2 - 1, Screen.Width(),
              2, kRule);
}

// Text wrapped at spaces into lines of at most Width cells from (Column, Row) down to
// LastRow; returns the row after the last line.
UINT32 Wrapped(TextCanvas &Screen, UINT32 Column, UINT32 Row, UINT32 LastRow, UINT32 Width,
               const char *Text) {
  char Line[256];
  while (*Text != '\0' && Row <= LastRow) {
    while (*Text == ' ') {
      Text++;
    }
    UINT32 Take = Length(Text);
    if (Take > Width) {
      Take = Width;
      while (Take > 0 && Text[Take] != ' ') {
        Take--;
      }
      if (Take == 0) {
        Take = Width;  // one word longer than the line: cut it
      }
    }
    if (Take >= sizeof(Line)) {
      Take = sizeof(Line) - 1;
    }
    CopyBytes(Line, Text, Take);
    Line[Take] = '\0';
    Screen.Text(Column, Row++, Line, kHelpText, kBody);
    Text += Take;
  }
  return Row;
}

// The "unsaved changes" question as a box in the middle of the screen.
void ConfirmBox(TextCanvas &Screen, const SetupView &View) {
  constexpr UINT32 kBoxCells = 36;
  const UINT32 Column = Screen.Columns() > kBoxCells ? (Screen.Columns() - kBoxCells) / 2 : 0;
  const UINT32 Row = Screen.Rows() / 2 - 3;
  Screen.FillCells(Column, Row, kBoxCells, 7, kBar);
  Screen.Text(Column + 2, Row + 1, kConfirmQuestion, kBarText, kBar);
  for (UINT32 Choice = 0; Choice < kConfirmChoices; Choice++) {
    const bool Lit = View.ConfirmCursor == Choice;
    if (Lit) {
      Screen.FillCells(Column + 3, Row + 3 + Choice, kBoxCells - 6, 1, kFocusBack);
    }
    Screen.Text(Column + 4, Row + 3 + Choice, kConfirmTexts[Choice], kFocusText,
                Lit ? kFocusBack : kBar);
  }
}

}  // namespace

EFI_STATUS SetupScreen::Paint(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, const SetupView &View) const {
  TextCanvas Screen(Gop);
  const UINT32 Columns = Screen.Columns();
  const UINT32 Rows = Screen.Rows();
  const UINT32 HelpCells = Columns / 3 > kMinHelpCells ? Columns / 3 : kMinHelpCells;
  const UINT32 HelpColumn = Columns - HelpCells;
  const UINT32 ValueColumn = HelpColumn - kValueCells;
  const UINT32 LastRow = Rows - 3;
  char Text[256];
  char Value[128];
  Lit = Highlight{};

  Screen.Fill(0, 0, Screen.Width(), Screen.Height(), kBody);
  Screen.FillCells(0, 0, Columns, 1, kBar);
  StringText(FormSetTitle, Text, sizeof(Text));
  Centered(Screen, 0, Text, kBarText, kBar);
  StringText(FormTitle, Text, sizeof(Text));
  Centered(Screen, 1, Text, kTitle, kBody);
  Rule(Screen, 2);
  // The divider between the questions and the help panel.
  Screen.Fill(HelpColumn * TextCanvas::CellWidth() - TextCanvas::CellWidth() / 2,
              3 * TextCanvas::CellHeight(), 2, (LastRow - 2) * TextCanvas::CellHeight(), kRule);

  UINT32 Row = 4;
  const ScreenQuestion *Focused = nullptr;
  for (UINTN Index = 0; Index < QuestionCount && Row <= LastRow; Index++) {
    const ScreenQuestion &Question = Questions[Index];
    const bool HasFocus = View.Mode != SetupMode::Closed && View.Cursor == Index;
    // The statement's bar is lit while the cursor is on it; an open list lights its option.
    const bool BarLit = HasFocus && View.Mode != SetupMode::List;
    if (HasFocus) {
      Focused = &Question;
    }
    StringText(Question.Prompt, Text, sizeof(Text));
    if (Question.OpCode == EFI_IFR_ACTION_OP) {
      Row++;
    }
    if (BarLit) {
      Screen.FillCells(1, Row, ValueColumn - 2, 1, kFocusBack);
      Lit = Highlight{Row, 1, ValueColumn - 2};
    }
    const bool ReadOnly = (Question.Flags & EFI_IFR_FLAG_READ_ONLY) != 0;
    const Pixel PromptColor = BarLit ? kFocusText : ReadOnly ? kReadOnly : kPrompt;
    Screen.Text(2, Row, Text, PromptColor, BarLit ? kFocusBack : kBody);
    if (Question.OpCode == EFI_IFR_ACTION_OP) {
      Row++;
      continue;
    }
    if (2 + Length(Text) + 1 > ValueColumn) {
      Row++;  // a long prompt puts its value on the next row
    }
    ValueText(Question.Id, Value, sizeof(Value));
    FormatInto(Text, sizeof(Text), Question.OpCode == EFI_IFR_ONE_OF_OP ? "<%s>" : "%s", Value);
    Screen.Text(ValueColumn, Row++, Text, ReadOnly ? kReadOnly : kValue, kBody);
    if (Question.OpCode != EFI_IFR_ONE_OF_OP) {
      continue;
    }
    const UINT64 Current = this->Value(Question.Id);
    const bool ListOpen = HasFocus && View.Mode == SetupMode::List;
    for (UINTN Option = 0; Option < Question.OptionCount && Row <= LastRow; Option++) {
      StringText(Question.Options[Option].Text, Value, sizeof(Value));
      const bool Chosen = Question.Options[Option].Value == Current;
      FormatInto(Text, sizeof(Text), "%s %s", Chosen ? "(*)" : "( )", Value);
      const bool OptionLit = ListOpen && View.ListCursor == Option;
      if (OptionLit) {
        Screen.FillCells(ValueColumn - 1, Row, kValueCells, 1, kFocusBack);
        Lit = Highlight{Row, ValueColumn - 1, kValueCells};
      }
      Screen.Text(ValueColumn, Row++, Text, OptionLit ? kFocusText : kOption,
                  OptionLit ? kFocusBack : kBody);
    }
  }

  if (Focused != nullptr && HelpCells > 4) {
    StringText(Focused->Help, Text, sizeof(Text));
    Wrapped(Screen, HelpColumn + 1, 4, LastRow, HelpCells - 3, Text);
  }
  if (View.Mode == SetupMode::Confirm) {
    ConfirmBox(Screen, View);
  }

  Rule(Screen, Rows - 2);
  Screen.FillCells(0, Rows - 1, Columns, 1, kBar);
  if (View.Notice[0] != '\0') {
    FormatInto(Text, sizeof(Text), " %s", View.Notice);
  } else if (View.Mode == SetupMode::Confirm) {
    FormatInto(Text, sizeof(Text),
               " Up/Down: choose   Enter: take it   Y: save   N: discard   Esc: back to the form");
  } else if (View.Mode == SetupMode::List) {
    FormatInto(Text, sizeof(Text), " Up/Down: choose   Enter: take it   Esc: keep the value");
  } else {
    FormatInto(Text, sizeof(Text),
               " Up/Down: move   Enter: select   Esc: exit   F9: defaults   F10: save and exit"
               "   %ux%u",
               Screen.Width(), Screen.Height());
  }
  Screen.Text(0, Rows - 1, Text, kBarText, kBar);
  return Screen.Status();
}

}  // namespace keru::platform
