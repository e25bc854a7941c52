// A setup browser for the test core: finds a form set in the HII database, reads its form
// (form set, varstore, form, string and one-of questions with their options, actions,
// labels, scopes), shows it as a text setup screen, and drives the driver behind it as a
// browser does: ExtractConfig with a request built from the varstore and the questions,
// a change of a one-of in the browser's copy, CHANGING and CHANGED callbacks for actions,
// and on a submit request BlockToConfig over the changed copy handed to RouteConfig.
//
// Freestanding, fixed capacities: one form set with one varstore and one form is all that
// the settings driver of this system offers, and more is refused rather than cut.
#pragma once

#include "SetupKeys.h"
#include "TextCanvas.h"

#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Uefi/SystemTable.h>

namespace keru::platform {

inline constexpr UINTN kScreenMaxQuestions = 16;
inline constexpr UINTN kScreenMaxOptions = 32;
inline constexpr UINTN kScreenMaxStorage = 128;

// Colours of the setup screen on the display: the title and status bars (and the box of a
// question), the body.
inline constexpr Pixel kSetupBarColor = Rgb(0xA8, 0xA8, 0xA8);
inline constexpr Pixel kSetupBodyColor = Rgb(0x00, 0x00, 0xA8);
// The bar under the cursor.
inline constexpr Pixel kSetupFocusColor = Rgb(0x00, 0xA8, 0xA8);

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

class SetupScreen {
 public:
  // Opens the form set: EFI_NOT_FOUND when no registered list holds it, an error when its
  // driver lacks the configuration access or device path, the form cannot be read, or
  // ExtractConfig or ConfigToBlock fail.
  EFI_STATUS Open(EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID &FormSetGuid);
  bool IsOpen() const { return Opened; }

  // The screen between "SETUP SCREEN BEGIN" and "SETUP SCREEN END" lines on the serial log,
  // the statement under the cursor marked ">", an open list's highlighted option ">".
  void Render(const char *Caption, const SetupView &View);
  // The same form drawn on the display as a setup screen shows it: titles, prompts and
  // current values, the option list of a one-of, the actions, the help text of the statement
  // under the cursor (highlighted, as is the option under the list's cursor), the "unsaved
  // changes" question, and the view's notice in the status bar. Returns the first error of
  // the drawing (a Blt status).
  EFI_STATUS Paint(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, const SetupView &View) const;
  // Where the last Paint put its highlight: the character cell row and column, and the cell
  // count of the bar.
  struct Highlight {
    UINT32 Row;
    UINT32 Column;
    UINT32 Cells;
  };
  Highlight LastHighlight() const { return Lit; }

  const ScreenQuestion *Find(EFI_QUESTION_ID Id) const;
  UINT64 Value(EFI_QUESTION_ID Id) const;
  // The current value as shown: the option's text, or the string question's text.
  void ValueText(EFI_QUESTION_ID Id, char *Text, UINTN Size) const;
  void StringText(EFI_STRING_ID Id, char *Text, UINTN Size) const;
  UINTN OptionCount(EFI_QUESTION_ID Id) const;

  // The user presses an action; the result is the driver's Callback status, or the
  // submit's status when the driver asked for a submit.
  EFI_STATUS Activate(EFI_QUESTION_ID Id);

  // The form as the key navigator drives it (SetupKeys.h): the statements in form order.
  UINTN StatementCount() const { return QuestionCount; }
  StatementKind KindOf(UINTN Statement) const;
  UINTN OptionsOf(UINTN Statement) const;
  UINTN ChosenOf(UINTN Statement) const;
  EFI_STATUS PickOption(UINTN Statement, UINTN Option);
  EFI_STATUS PressAction(UINTN Statement);
  bool Modified() const;
  EFI_STATUS SaveAndExit();
  void DiscardAndExit();
  bool HasDefaults() const;
  EFI_STATUS LoadDefaults();
  const ScreenQuestion *StatementAt(UINTN Statement) const {
    return Statement < QuestionCount ? &Questions[Statement] : nullptr;
  }

  EFI_BROWSER_ACTION_REQUEST LastActionRequest = 0;
  UINTN Submits = 0;
  EFI_STATUS LastRouteStatus = EFI_SUCCESS;

 private:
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
  EFI_STRING_ID FormSetTitle = 0;
  EFI_STRING_ID FormTitle = 0;
  EFI_GUID VarStoreGuid = {};
  EFI_VARSTORE_ID VarStoreId = 0;
  char VarStoreName[40] = {};
  UINT16 StorageSize = 0;
  UINT8 Storage[kScreenMaxStorage] = {};
  UINT8 Original[kScreenMaxStorage] = {};
  ScreenQuestion Questions[kScreenMaxQuestions] = {};
  UINTN QuestionCount = 0;
  bool Opened = false;
  mutable Highlight Lit = {};
};

}  // namespace keru::platform
