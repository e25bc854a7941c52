// A setup browser double (host build): the setup browser's logic (FormBrowser.h, shared with
// the test core's setup screen) with what a host test wants on top of it:
//
//   open     FormBrowser::Open (the <ConfigRequest>, ExtractConfig, ConfigToBlock), then
//            FORM_OPEN callbacks for questions that ask for callbacks;
//   change   the user picks a one-of option by its text (the browser's copy only, with the
//            CHANGING and CHANGED callbacks the question asks for);
//   action   FormBrowser::Activate (CHANGING, CHANGED, and the action request honoured);
//            FORM_CLOSE callbacks when the request left the form;
//   show     Render() draws the form as a person sees it on a text setup screen, as strings.
#pragma once

#include <Host/SetupBrowser/FormBrowser.h>

#include <string>

namespace browser {

class SetupBrowser : public FormBrowser {
 public:
  explicit SetupBrowser(EFI_SYSTEM_TABLE *SystemTable) : System(SystemTable) {}

  // Opens the form set; an error when it is not registered, its driver has no configuration
  // access, its form cannot be read, or ExtractConfig fails.
  EFI_STATUS Open(const EFI_GUID &FormSetGuid);

  // The form as a text screen.
  std::string Render() const;
  // The pop-up list of a one-of question, the current value marked.
  std::string RenderOptions(EFI_QUESTION_ID QuestionId) const;

  // The user picks the option with the given text (EFI_NOT_FOUND when there is none).
  EFI_STATUS ChooseOption(EFI_QUESTION_ID QuestionId, const std::string &OptionText);
  // The user presses an action question. The result is the driver's Callback status (or the
  // submit's RouteConfig status when the request was a submit).
  EFI_STATUS Activate(EFI_QUESTION_ID QuestionId);

  using FormBrowser::ValueText;
  std::string ValueText(EFI_QUESTION_ID QuestionId) const;
  std::string Text(EFI_STRING_ID Id) const;
  BOOLEAN Changed() const { return Modified(); }

  // The request of the last ExtractConfig.
  std::u16string LastRequest;

 private:
  EFI_SYSTEM_TABLE *System;
};

}  // namespace browser
