// The test core's setup screen: the setup browser's logic (Host/SetupBrowser/FormBrowser.h,
// shared with the host double) shown as a text setup screen on the serial log and drawn on
// the display, and driven by the key navigator (SetupKeys.h).
#pragma once

#include "Setup/SetupKeys.h"
#include "Setup/TextCanvas.h"

#include <Host/SetupBrowser/FormBrowser.h>
#include <Protocol/GraphicsOutput.h>

namespace keru::platform {

using browser::kScreenMaxOptions;
using browser::kScreenMaxQuestions;
using browser::kScreenMaxStorage;
using browser::ScreenOption;
using browser::ScreenQuestion;

// Colours of the setup screen on the display: the title and status bars (and the box of a
// question), the body.
inline constexpr Pixel kSetupBarColor = Rgb(0xA8, 0xA8, 0xA8);
inline constexpr Pixel kSetupBodyColor = Rgb(0x00, 0x00, 0xA8);
// The bar under the cursor.
inline constexpr Pixel kSetupFocusColor = Rgb(0x00, 0xA8, 0xA8);

class SetupScreen : public browser::FormBrowser {
 public:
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

  // The form as the key navigator drives it (SetupKeys.h); the rest of what it calls is the
  // browser's own.
  StatementKind KindOf(UINTN Statement) const;
  UINTN OptionsOf(UINTN Statement) const;
  UINTN ChosenOf(UINTN Statement) const;
  EFI_STATUS PressAction(UINTN Statement);

 private:
  mutable Highlight Lit = {};
};

}  // namespace keru::platform
