// The steps that every boot of Debian's Linux shares, the legacy one (ScenariosLinux.cpp)
// and the EFI one (ScenariosLinuxEfi.cpp): DXE with cfgpanel and the graphics console, the
// ECAM window, the ACPI tables, the kernel's command line.
#pragma once

#include "Linux/LinuxBoot.h"

#include <Host/DxeCore/DxeCore.h>

namespace keru::platform {

inline constexpr UINT32 kChosenWidth = 1024;
inline constexpr UINT32 kChosenHeight = 768;

struct LinuxDxe {
  dxe::DxeCore *Core;
  EFI_HANDLE GopHandle;
};
struct LinuxDxeSetup {
  UINT32 Width, Height;  // what cfgpanel must set tokens 34/35 to from the stored choice
  // The mode the graphics console must end at: Width x Height when the display has it, else
  // the mode it falls back to.
  UINT32 ConsoleWidth, ConsoleHeight;
  // Runs once the DXE core is made, before any driver (may be null).
  void (*BeforeDrivers)(dxe::DxeCore &Core);
};
// DXE of an EFI boot: the DXE core on Variables, the video driver, cfgpanel, the graphics
// console at the mode of tokens 34/35, all checked against Setup. Returns the framebuffer that
// the console shows; the DXE core and the GOP's handle in Result (when not null).
LinuxFramebuffer RunLinuxDxe(dxe::VariableStore &Variables, const LinuxDxeSetup &Setup,
                             LinuxDxe *Result);

// q35's extended configuration space opened (PCIEXBAR) and checked through the window;
// nothing on pc.
void OpenEcamWindow();

// The ACPI tables built and the chipset in ACPI mode; ends the scenario if anything failed
// so far. Returns the RSDP's address.
UINT64 PrepareAcpi();

// The kernel's command line for Scenario: the harness's extra words (opt/keru/cmdline), then
// Words (each with a blank before it, or ""), which /init takes over the harness's.
void LinuxCommandLine(char *CommandLine, UINTN Size, const char *Scenario, const char *Words);

}  // namespace keru::platform
