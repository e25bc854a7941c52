// A setup browser double (host build). It finds a form set in the HII database, parses its
// forms (form set, varstores, forms, strings, one-of questions with their options, actions,
// labels, scopes), and drives the driver behind it the way a firmware setup browser does:
//
//   open     build a <ConfigRequest> per varstore from its GUID and name, the device path on
//            the driver's handle and the storage of every question, call ExtractConfig and
//            load the answer into the browser's copy of the storage (ConfigToBlock);
//            FORM_OPEN callbacks for questions that ask for callbacks;
//   change   a one-of changes the browser's copy only;
//   action   CHANGING, then CHANGED callbacks; the action request is honoured: submit runs
//            BlockToConfig over each changed storage and hands the result to RouteConfig,
//            discard drops the changes, and the *_EXIT requests leave the form.
//
// Render() draws the form as a person sees it on a text setup screen.
#pragma once

#include <Protocol/HiiConfigAccess.h>
#include <Uefi/SystemTable.h>

#include <string>
#include <vector>

namespace browser {

struct Option {
  EFI_STRING_ID Text;
  UINT8 Flags;
  UINT64 Value;
};

struct Statement {
  UINT8 OpCode;
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
  EFI_QUESTION_ID QuestionId;  // 0 for statements that are not questions
  EFI_VARSTORE_ID VarStoreId;
  UINT16 VarOffset;
  UINT8 QuestionFlags;
  UINTN Width;  // bytes of storage
  std::vector<Option> Options;
  EFI_STRING_ID QuestionConfig;
};

struct VarStore {
  EFI_VARSTORE_ID Id;
  EFI_GUID Guid;
  std::string Name;
  std::vector<UINT8> Buffer;    // the browser's copy
  std::vector<UINT8> Original;  // as the driver last reported it
};

struct Form {
  EFI_FORM_ID Id;
  EFI_STRING_ID Title;
  std::vector<Statement> Statements;
};

struct FormSet {
  EFI_GUID Guid;
  EFI_STRING_ID Title;
  EFI_STRING_ID Help;
  std::vector<EFI_GUID> ClassGuids;
  std::vector<VarStore> VarStores;
  std::vector<Form> Forms;
};

class SetupBrowser {
 public:
  explicit SetupBrowser(EFI_SYSTEM_TABLE *SystemTable);

  // Opens the form set; an error when it is not registered, its driver has no configuration
  // access, its forms cannot be parsed, or ExtractConfig fails.
  EFI_STATUS Open(const EFI_GUID &FormSetGuid);
  BOOLEAN IsOpen() const { return Opened; }

  // The first form as a text screen.
  std::string Render() const;
  // The pop-up list of a one-of question, the current value marked.
  std::string RenderOptions(EFI_QUESTION_ID QuestionId) const;

  // The user picks the option with the given text (EFI_NOT_FOUND when there is none).
  EFI_STATUS ChooseOption(EFI_QUESTION_ID QuestionId, const std::string &OptionText);
  // The user presses an action question. The result is the driver's Callback status (or the
  // submit's RouteConfig status when the request was a submit).
  EFI_STATUS Activate(EFI_QUESTION_ID QuestionId);

  // What the browser holds and shows.
  const FormSet &Forms() const { return Parsed; }
  const Statement *Find(EFI_QUESTION_ID QuestionId) const;
  UINT64 Value(EFI_QUESTION_ID QuestionId) const;
  std::string ValueText(EFI_QUESTION_ID QuestionId) const;
  std::string Text(EFI_STRING_ID Id) const;
  BOOLEAN Changed() const;

  // The last exchanges with the driver.
  std::u16string LastRequest;
  std::u16string LastConfiguration;
  EFI_STATUS LastExtractStatus = EFI_SUCCESS;
  EFI_STATUS LastRouteStatus = EFI_SUCCESS;
  // Position of RouteConfig's Progress in LastConfiguration (characters), or -1 when null.
  INTN LastRouteProgress = -1;
  UINTN Submits = 0;
  EFI_BROWSER_ACTION_REQUEST LastActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;

 private:
  EFI_STATUS Parse(const std::vector<UINT8> &Package);
  std::u16string Request(const VarStore &Store) const;
  EFI_STATUS Extract(VarStore &Store);
  EFI_STATUS Submit();
  void Discard();
  void Close();
  VarStore *StoreOf(const Statement &Question);
  const VarStore *StoreOf(const Statement &Question) const;
  void CallbackEach(EFI_BROWSER_ACTION Action);

  EFI_SYSTEM_TABLE *System;
  EFI_BOOT_SERVICES *Boot;
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_HANDLE DriverHandle = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  std::vector<UINT8> DevicePath;
  std::string Language;
  FormSet Parsed{};
  BOOLEAN Opened = FALSE;
};

}  // namespace browser
