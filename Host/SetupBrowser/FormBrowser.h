// The setup browser's logic, one source for the host double (SetupBrowser.h) and the test
// core's setup screen: finds a form set in the HII database, reads its form (form set,
// varstore, form, string and one-of questions with their options, actions, labels, scopes),
// and drives the driver behind it as a browser does: ExtractConfig with a request built from
// the varstore and the questions, a change of a one-of in the browser's copy (CHANGING and
// CHANGED callbacks when the question asks for them), CHANGING and CHANGED callbacks for
// actions, and on a submit request BlockToConfig over the changed copy handed to RouteConfig.
// How the form is shown (text, a display) is each side's own.
//
// Freestanding, fixed capacities: one form set with one varstore and one form is all that
// the settings driver of this system offers, and more is refused rather than cut.
#pragma once

#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Uefi/SystemTable.h>

namespace browser {

inline constexpr UINTN kScreenMaxQuestions = 16;
inline constexpr UINTN kScreenMaxOptions = 32;
inline constexpr UINTN kScreenMaxStorage = 128;
// Characters of a <ConfigRequest>, the terminating null included.
inline constexpr UINTN kRequestCapacity = 512;

struct ScreenOption {
  EFI_STRING_ID Text;
  UINT8 Flags;  // EFI_IFR_OPTION_DEFAULT and the like
  UINT64 Value;
};

struct ScreenQuestion {
  UINT8 OpCode;
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
  EFI_QUESTION_ID Id;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Offset;
  UINT16 Width;  // bytes of storage
  UINT8 Flags;
  EFI_STRING_ID QuestionConfig;
  ScreenOption Options[kScreenMaxOptions];
  UINTN OptionCount;
};

class FormBrowser {
 public:
  // Opens the form set: EFI_NOT_FOUND when no registered list holds it, an error when its
  // driver lacks the configuration access or device path, the form cannot be read, or
  // ExtractConfig or ConfigToBlock fail.
  EFI_STATUS Open(EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID &FormSetGuid);
  bool IsOpen() const { return Opened; }

  const ScreenQuestion *Find(EFI_QUESTION_ID Id) const;
  UINT64 Value(EFI_QUESTION_ID Id) const;
  // The current value as shown: the option's text, or the string question's text.
  void ValueText(EFI_QUESTION_ID Id, char *Text, UINTN Size) const;
  void StringText(EFI_STRING_ID Id, char *Text, UINTN Size) const;
  UINTN OptionCount(EFI_QUESTION_ID Id) const;

  // The user presses an action; the result is the driver's Callback status, or the
  // submit's status when the driver asked for a submit.
  EFI_STATUS Activate(EFI_QUESTION_ID Id);

  // The statements in form order.
  UINTN StatementCount() const { return QuestionCount; }
  const ScreenQuestion *StatementAt(UINTN Statement) const {
    return Statement < QuestionCount ? &Questions[Statement] : nullptr;
  }
  // A one-of the user may change (not read-only).
  bool Changeable(UINTN Statement) const;
  EFI_STATUS PickOption(UINTN Statement, UINTN Option);
  bool Modified() const;
  EFI_STATUS SaveAndExit();
  void DiscardAndExit();
  bool HasDefaults() const;
  EFI_STATUS LoadDefaults();
  // Calls the driver's Callback with Action for every question that asks for callbacks
  // (EFI_UNSUPPORTED, the driver not handling the action, is fine).
  void NotifyQuestions(EFI_BROWSER_ACTION Action);

  // The last exchanges with the driver.
  EFI_BROWSER_ACTION_REQUEST LastActionRequest = 0;
  UINTN Submits = 0;
  EFI_STATUS LastExtractStatus = EFI_SUCCESS;
  EFI_STATUS LastRouteStatus = EFI_SUCCESS;
  // Position of RouteConfig's Progress in the configuration (characters), or -1 when null.
  INTN LastRouteProgress = -1;
  // The request of the last ExtractConfig, null terminated.
  CHAR16 LastRequestText[kRequestCapacity] = {};

 protected:
  EFI_STRING_ID FormSetTitle = 0;
  EFI_STRING_ID FormTitle = 0;
  ScreenQuestion Questions[kScreenMaxQuestions] = {};
  UINTN QuestionCount = 0;

 private:
  EFI_STATUS Locate(EFI_SYSTEM_TABLE *SystemTable);
  EFI_STATUS FindFormSet(const EFI_GUID &Wanted);
  void ChooseLanguage();
  EFI_STATUS FindDriver();
  EFI_STATUS Extract();
  EFI_STATUS Parse(const UINT8 *Package, UINT32 Length);
  UINTN BuildRequest(CHAR16 *Text, UINTN Capacity) const;
  EFI_STATUS Submit();

  EFI_BOOT_SERVICES *Boot = nullptr;
  const EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  const EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  const EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_HANDLE DriverHandle = nullptr;
  char Language[32] = {};
  UINT8 DevicePath[128] = {};
  UINTN DevicePathSize = 0;

  EFI_GUID FormSetGuid = {};
  EFI_GUID VarStoreGuid = {};
  EFI_VARSTORE_ID VarStoreId = 0;
  char VarStoreName[40] = {};
  UINT16 StorageSize = 0;
  UINT8 Storage[kScreenMaxStorage] = {};
  UINT8 Original[kScreenMaxStorage] = {};
  bool Opened = false;
};

}  // namespace browser
