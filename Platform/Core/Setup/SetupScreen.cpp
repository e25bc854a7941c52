// The test core's setup screen as text: the form between "SETUP SCREEN BEGIN" and "SETUP
// SCREEN END" lines on the serial log.
#include "Setup/SetupScreen.h"

#include "Machine/Console.h"

#include <Uefi/HiiIfr.h>

namespace keru::platform {
namespace {

// Full width of a printed row, frame included: "|", 76 cells of content, "|".
constexpr UINTN kScreenWidth = 78;

// The left text is padded to 44 cells between two single spaces, so the right text starts at cell
// 46 of the 76 unless the left one is longer.
void ScreenLine(const char *Left, const char *Right) {
  char Line[kScreenWidth + 1];
  UINTN Used = FormatInto(Line, sizeof(Line), " %-44s %s", Left, Right);
  while (Used < kScreenWidth - 2) {
    Line[Used++] = ' ';
  }
  Line[Used] = '\0';
  Log("|%s|\n", Line);
}

// Centres within 76 cells: the 28 characters of kConfirmQuestion get (76 - 28) / 2 = 24 blanks on
// each side. An odd remainder goes to the right; longer text starts at the left edge and is cut at
// 76.
void ScreenCentered(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    Length++;
  }
  UINTN Inner = kScreenWidth - 2;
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
  // A closed view can still hold cursor 0, which would otherwise mark the first statement.
  const bool Shown = View.Mode != SetupMode::Closed;
  for (UINTN Index = 0; Index < QuestionCount; Index++) {
    const ScreenQuestion &Question = Questions[Index];
    const bool Focus = Shown && View.Cursor == Index;
    char Prompt[100];
    StringText(Question.Prompt, Text, sizeof(Text));
    // The unfocused mark is a blank of the same width, so prompts stay aligned as the cursor
    // moves. Copying into Prompt also frees Text for the option names below.
    FormatInto(Prompt, sizeof(Prompt), "%s %s", Focus ? ">" : " ", Text);
    if (Question.OpCode == EFI_IFR_ACTION_OP) {
      ScreenLine("", "");
      ScreenLine(Prompt, "");
      continue;
    }
    ValueText(Question.Id, Value, sizeof(Value));
    char Current[100];
    FormatInto(Current, sizeof(Current), Question.OpCode == EFI_IFR_ONE_OF_OP ? "<%s>" : "%s",
               Value);
    ScreenLine(Prompt, Current);
    if (Question.OpCode == EFI_IFR_ONE_OF_OP) {
      // ListCursor keeps its last position after the list closes, so it counts only in List mode
      // and under the focused statement.
      const bool ListOpen = Focus && View.Mode == SetupMode::List;
      for (UINTN Option = 0; Option < Question.OptionCount; Option++) {
        StringText(Question.Options[Option].Text, Text, sizeof(Text));
        char Entry[100];
        // The local buffer Value hides the member function of that name, hence this->. If the
        // current value matches no option, every entry shows "( )".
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
  // Notice is dereferenced unchecked: no notice must be "", not null.
  if (View.Notice[0] != '\0') {
    ScreenCentered(View.Notice);
    ScreenRule('+', '-');
  }
  Log("SETUP SCREEN END\n");
}

}  // namespace keru::platform
