// The setup browser double: the shared browser logic, shown and driven as strings.
#include <Host/SetupBrowser/SetupBrowser.h>

#include <sstream>

namespace browser {

namespace {

// The width between the borders; with the two border characters a title line is 80 columns.
constexpr UINTN kScreenWidth = 78;
constexpr UINTN kPromptColumn = 44;

std::string Pad(const std::string &Text, UINTN Width) {
  // A longer text is returned whole, not cut, so a long prompt pushes its value to the right.
  return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

std::string Center(const std::string &Text, UINTN Width) {
  if (Text.size() >= Width) {
    return Text;
  }
  // When the space is odd, the extra blank goes to the right: a 5-character title in 78 columns
  // gets 36 blanks before it and 37 after.
  const UINTN Left = (Width - Text.size()) / 2;
  return std::string(Left, ' ') + Text + std::string(Width - Text.size() - Left, ' ');
}

}  // namespace

EFI_STATUS SetupBrowser::Open(const EFI_GUID &FormSetGuid) {
  const EFI_STATUS Status = FormBrowser::Open(System, FormSetGuid);
  // Copied whatever the status, so a test can look at the request after a failed open too.
  LastRequest = LastRequestText;
  // The callbacks wait until the base class has opened the form; a failed open sends none.
  if (Status == EFI_SUCCESS) {
    NotifyQuestions(EFI_BROWSER_ACTION_FORM_OPEN);
  }
  return Status;
}

std::string SetupBrowser::Text(EFI_STRING_ID Id) const {
  char Buffer[256];
  StringText(Id, Buffer, sizeof(Buffer));
  return Buffer;
}

std::string SetupBrowser::ValueText(EFI_QUESTION_ID QuestionId) const {
  char Buffer[256];
  // The three arguments select the inherited overload, which the header brings in with a using
  // declaration. Without that, this method would hide it.
  ValueText(QuestionId, Buffer, sizeof(Buffer));
  return Buffer;
}

std::string SetupBrowser::Render() const {
  std::ostringstream Screen;
  const std::string Rule(kScreenWidth, '-');
  Screen << '/' << Rule << "\\\n";
  Screen << '|' << Center(Text(FormSetTitle), kScreenWidth) << "|\n";
  Screen << '|' << Center(Text(FormTitle), kScreenWidth) << "|\n";
  Screen << '\\' << Rule << "/\n";
  for (UINTN Index = 0; Index < StatementCount(); ++Index) {
    const ScreenQuestion &Entry = *StatementAt(Index);
    // Statements with any other opcode draw nothing.
    switch (Entry.OpCode) {
      case EFI_IFR_STRING_OP:
        // The value starts at column 46, after two blanks and the 44-column prompt, so the values
        // of strings and one-ofs line up.
        Screen << "  " << Pad(Text(Entry.Prompt), kPromptColumn) << '<' << ValueText(Entry.Id)
               << '>' << ((Entry.Flags & EFI_IFR_FLAG_READ_ONLY) != 0 ? " (read-only)" : "")
               << '\n';
        break;
      case EFI_IFR_ONE_OF_OP:
        Screen << "  " << Pad(Text(Entry.Prompt), kPromptColumn) << '[' << ValueText(Entry.Id)
               << "]\n";
        break;
      case EFI_IFR_ACTION_OP:
        Screen << "> " << Text(Entry.Prompt) << '\n';
        break;
    }
  }
  Screen << Rule << "\n  Enter=Select  F10=Save  Esc=Exit" << (Changed() ? "  (changed)" : "")
         << '\n';
  return Screen.str();
}

std::string SetupBrowser::RenderOptions(EFI_QUESTION_ID QuestionId) const {
  const ScreenQuestion *Question = Find(QuestionId);
  if (Question == nullptr) {
    return "";
  }
  std::ostringstream Box;
  Box << "  +-- " << Text(Question->Prompt) << " --\n";
  const UINT64 Current = Value(QuestionId);
  for (UINTN Index = 0; Index < Question->OptionCount; ++Index) {
    const ScreenOption &Choice = Question->Options[Index];
    // The mark compares values, not positions. When the current value matches no option, no line
    // is marked.
    Box << "  | " << (Choice.Value == Current ? "(*) " : "( ) ") << Text(Choice.Text) << '\n';
  }
  Box << "  +--\n";
  return Box.str();
}

EFI_STATUS SetupBrowser::ChooseOption(EFI_QUESTION_ID QuestionId, const std::string &OptionText) {
  for (UINTN Index = 0; Index < StatementCount(); ++Index) {
    const ScreenQuestion &Question = *StatementAt(Index);
    // The first statement with this id decides the result; later ones with the same id are never
    // reached.
    if (Question.Id != QuestionId) {
      continue;
    }
    // Tested before the text is looked up, so a closed form or a read-only question gives
    // EFI_INVALID_PARAMETER even for an unknown option text.
    if (!IsOpen() || !Changeable(Index)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Option = 0; Option < Question.OptionCount; ++Option) {
      // Compares the text as Text() shows it, with non-ASCII characters as '?' and cut to 255
      // characters. Of two options with equal text, the first is picked.
      if (Text(Question.Options[Option].Text) == OptionText) {
        return PickOption(Index, Option);
      }
    }
    return EFI_NOT_FOUND;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS SetupBrowser::Activate(EFI_QUESTION_ID QuestionId) {
  const bool WasOpen = IsOpen();
  const EFI_STATUS Status = FormBrowser::Activate(QuestionId);
  // Comparing the state before and after catches each request that closes the form, without
  // listing them here. A refused submit leaves it open, so no FORM_CLOSE is sent.
  if (WasOpen && !IsOpen()) {
    NotifyQuestions(EFI_BROWSER_ACTION_FORM_CLOSE);
  }
  return Status;
}

}  // namespace browser
