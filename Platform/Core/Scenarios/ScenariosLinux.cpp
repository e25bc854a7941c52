// A real operating system as the client of the platform: Debian's Linux kernel with an
// initramfs of ours. The boot runs PEI with relayhub, traillog and wakeboot, then DXE, where
// cfgpanel applies the resolution that the variables on flash hold (the settings step's, or
// a seeded store's) and the graphics console sets that mode, then the core hands the kernel the
// ACPI tables, the memory map and the framebuffer and enters it. From there the kernel and /init
// decide: /init prints the verdict on the serial port and powers the machine off through \_S5.
#include "Acpi/AcpiTables.h"
#include "Acpi/Chipset.h"
#include "Flash/BootVariables.h"
#include "Images/Images.h"
#include "Linux/LinuxBoot.h"
#include "Linux/LinuxResume.h"
#include "Machine/Console.h"
#include "Machine/FwCfg.h"
#include "Machine/Interrupts.h"
#include "Machine/Memory.h"
#include "Machine/MemoryRegions.h"
#include "Scenarios/LinuxSteps.h"
#include "Scenarios/Scenario.h"
#include "Video/GraphicsConsole.h"
#include "Video/VideoDriver.h"

#include <Host/DxeCore/DxeCore.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>

// Placement form of new: the DXE double is built in storage of the core.
inline void *operator new(decltype(sizeof(0)), void *Place) noexcept {
  return Place;
}

namespace keru::platform {
namespace {

constexpr UINTN kDxeHeap = kDxePoolBase;
constexpr UINTN kDxeHeapSize = kDxePoolSize;
constexpr UINT32 kDefaultWidth = 800;
constexpr UINT32 kDefaultHeight = 600;

constinit dxe::VariableStore mVariables;
alignas(16) constinit UINT8 mCoreStorage[sizeof(dxe::DxeCore)] = {};
constinit VideoDriver mVideo;

LinuxFramebuffer RunDrivers(dxe::DxeCore &Core, const LinuxDxeSetup &Setup, LinuxDxe *Result);

// The words the harness adds to the kernel's command line (opt/keru/cmdline), blanks for
// line ends; empty when there are none.
void ExtraWords(char (&Extra)[256]) {
  SetBytes(Extra, 0, sizeof(Extra));
  FwCfgFile ExtraFile{};
  if (FwCfgFind("opt/keru/cmdline", &ExtraFile) && ExtraFile.Size < sizeof(Extra)) {
    FwCfgRead(ExtraFile.Select, Extra, ExtraFile.Size);
    for (char &Byte : Extra) {
      Byte = (Byte == '\n' || Byte == '\r') ? ' ' : Byte;
    }
  }
}

UINT32 Decimal(const char *&Text) {
  UINT32 Value = 0;
  for (; *Text >= '0' && *Text <= '9' && Value < 100000; Text++) {
    Value = Value * 10 + (UINT32)(*Text - '0');
  }
  return Value;
}

// The mode the harness says the variables on flash hold: the word keru.mode=WIDTHxHEIGHT,
// which /init checks as well. False when there is no such word.
bool ExpectedMode(UINT32 *Width, UINT32 *Height) {
  char Extra[256];
  ExtraWords(Extra);
  constexpr char kWord[] = "keru.mode=";
  for (UINTN At = 0; Extra[At] != '\0'; At++) {
    if ((At == 0 || Extra[At - 1] == ' ') && SameBytes(Extra + At, kWord, sizeof(kWord) - 1)) {
      const char *Text = Extra + At + sizeof(kWord) - 1;
      *Width = Decimal(Text);
      if (*Text++ != 'x') {
        return false;
      }
      *Height = Decimal(Text);
      return *Width != 0 && *Height != 0;
    }
  }
  return false;
}

// DXE of this boot: the video driver, cfgpanel, the graphics console at the mode of tokens
// 34/35. Returns the framebuffer that the console shows.
LinuxFramebuffer RunDxe() {
  AttachFlashToDxe(mVariables);
  auto *Core = new (mCoreStorage) dxe::DxeCore((void *)kDxeHeap, kDxeHeapSize, mVariables);
  ReportHolding(mVariables.NonVolatile());
  // What cfgpanel must apply: the mode the harness names, else what the store holds.
  UINT32 WantedWidth = kDefaultWidth, WantedHeight = kDefaultHeight;
  if (ExpectedMode(&WantedWidth, &WantedHeight)) {
    Log("the harness expects %ux%u from the variables on flash\n", WantedWidth, WantedHeight);
  } else if (!ReadPlatformConfig(mVariables.NonVolatile(), &WantedWidth, &WantedHeight)) {
    WantedWidth = kDefaultWidth;
    WantedHeight = kDefaultHeight;
  }
  return RunDrivers(*Core, {WantedWidth, WantedHeight, WantedWidth, WantedHeight, nullptr},
                    nullptr);
}

}  // namespace

LinuxFramebuffer RunLinuxDxe(dxe::VariableStore &Variables, const LinuxDxeSetup &Setup,
                             LinuxDxe *Result) {
  auto *Core = new (mCoreStorage) dxe::DxeCore((void *)kDxeHeap, kDxeHeapSize, Variables);
  if (Setup.BeforeDrivers != nullptr) {
    Setup.BeforeDrivers(*Core);
  }
  return RunDrivers(*Core, Setup, Result);
}

namespace {

// The drivers of a Linux boot on Core: the video driver, cfgpanel, the graphics console at
// the mode of tokens 34/35, each checked against Setup.
LinuxFramebuffer RunDrivers(dxe::DxeCore &Core, const LinuxDxeSetup &Setup, LinuxDxe *Result) {
  Core.DefinePcd(kConsoleWidthToken, kDefaultWidth);
  Core.DefinePcd(kConsoleHeightToken, kDefaultHeight);
  const char *Why = "";
  EFI_STATUS Status = mVideo.Start(Core.BootServices(), &Why);
  if (EFI_ERROR(Status)) {
    Fatal("the video driver did not start (0x%llX): %s", Status, Why);
  }
  const ImageRecord &Record = LoadStagedImage(kCfgpanel);
  EFI_HANDLE Image = Core.LoadImage();
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Core.LoadedImage(Image);
  if (Image == nullptr || Loaded == nullptr) {
    Fatal("the DXE core has no room for an image handle");
  }
  Loaded->ImageBase = (void *)Record.Image.Base;
  Loaded->ImageSize = Record.Image.Size;
  Marker("cfgpanel entry");
  Status = CallImage("cfgpanel DriverEntry", (const void *)Record.Image.Entry, (UINT64)Image,
                     (UINT64)Core.SystemTable());
  Marker("cfgpanel returned 0x%llX", Status);
  Expect(Status == EFI_SUCCESS, "cfgpanel's DriverEntry returned EFI_SUCCESS (0x%llX)", Status);
  UINT32 Width = 0, Height = 0;
  Core.PcdValue(kConsoleWidthToken, &Width);
  Core.PcdValue(kConsoleHeightToken, &Height);
  Expect(Width == Setup.Width && Height == Setup.Height,
         "cfgpanel applied the stored resolution: token 34 = %u, token 35 = %u", Width, Height);
  EFI_HANDLE GopHandle = nullptr;
  Status = Core.InstallProtocol(&GopHandle, gEfiGraphicsOutputProtocolGuid, mVideo.Protocol());
  Expect(Status == EFI_SUCCESS, "the video driver installed its graphics output protocol");
  GraphicsConsole Console;
  Status = Console.Connect(Core.BootServices(), mVideo.Protocol());
  const ConsoleMode &Mode = Console.Mode();
  const bool Fits = Setup.ConsoleWidth == Setup.Width && Setup.ConsoleHeight == Setup.Height;
  Expect(Status == EFI_SUCCESS && Mode.Matched == Fits && Mode.Width == Setup.ConsoleWidth &&
             Mode.Height == Setup.ConsoleHeight,
         "the graphics console %s mode %u, %ux%u (0x%llX)",
         Mode.Matched ? "set" : "found no such mode and stays at", Mode.Mode, Mode.Width,
         Mode.Height, Status);
  Console.Heading("KERU test platform - starting Linux");
  Console.Line("Resolution %ux%u from PCD tokens 34 and 35", Mode.Width, Mode.Height);
  if (Result != nullptr) {
    *Result = {&Core, GopHandle};
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &Gop = *mVideo.Protocol()->Mode;
  return LinuxFramebuffer{Gop.FrameBufferBase, (UINT32)Gop.FrameBufferSize,
                          Gop.Info->HorizontalResolution, Gop.Info->VerticalResolution,
                          Gop.Info->PixelsPerScanLine};
}

}  // namespace

// q35's extended configuration space, as firmware opens it before anything enumerates PCI:
// PCIEXBAR programmed (the window is off at reset), then the host bridge read through the
// window as through the configuration ports.
void OpenEcamWindow() {
  if (!Run().Q35) {
    return;
  }
  WriteQ35PciExBar(kQ35PciExBarValue);
  const UINT32 ThroughPorts = PciRead32(0, 0, 0, 0);
  const UINT32 ThroughWindow = ReadAt<UINT32>((UINTN)kQ35EcamBase);
  Expect(ThroughWindow == ThroughPorts,
         "ECAM window on: PCIEXBAR 0x%llX, 256 MiB at 0x%llX, the host bridge reads 0x%08X there "
         "(0x%08X through the ports)",
         ReadQ35PciExBar(), kQ35EcamBase, ThroughWindow, ThroughPorts);
}

// The chipset permanently in ACPI mode (the FADT has no SMI command port): SCI_EN set.
static void EnterAcpiMode() {
  const AcpiPmBlocks Blocks = AcpiPmBlocksFor(Run().Q35);
  PortWrite16(Blocks.Pm1aControl, (UINT16)(PortRead16(Blocks.Pm1aControl) | 1));
}

UINT64 PrepareAcpi() {
  const AcpiPlatform Platform{Run().Q35, Run().SecondProcessor ? 2u : 1u};
  const UINT64 Rsdp = BuildAcpiTables(Platform);
  Log("ACPI: RSDP at 0x%llX; FACS at 0x%llX; %u local APIC(s); PM1a at 0x%X, timer at 0x%X, "
      "GPE0 at 0x%X\n",
      Rsdp, (UINT64)kLinuxFacs, Platform.Processors, AcpiPmBlocksFor(Run().Q35).Pm1aEvent,
      AcpiPmBlocksFor(Run().Q35).PmTimer, AcpiPmBlocksFor(Run().Q35).Gpe0);
  EnterAcpiMode();
  if (FailureCount() != 0) {
    FinishScenario();
  }
  return Rsdp;
}

void LinuxCommandLine(char *CommandLine, UINTN Size, const char *Scenario, const char *Words) {
  // The harness may add words for /init (opt/keru/cmdline, for instance keru.cycles=N).
  char Extra[256];
  ExtraWords(Extra);
  // tsc=reliable: the emulator derives every processor's TSC from one host clock. On a
  // loaded host Linux's synchronisation check misjudged them, fell back to jiffies and then
  // the ACPI PM timer, and a two-processor boot hung in the clocksource switch.
  // no_timer_check: the boot-time check that the 8254's interrupts arrive through the I/O
  // APIC wants them within a few ticks, which a starved emulator cannot deliver; it then
  // panicked ("IO-APIC + timer doesn't work!") in 6 of 30 boots started ten at once on one
  // core, and in none of 20 with the check off.
  FormatInto(CommandLine, Size,
             "console=tty0 console=ttyS0,115200 nokaslr panic=-1 no_console_suspend tsc=reliable "
             "no_timer_check keru.scenario=%s%s %s%s",
             Scenario, Run().Screenshots ? " keru.screenshots=1" : "", Extra, Words);
}

namespace {

[[noreturn]] void BootOperatingSystem(const char *Scenario, const LinuxFramebuffer &Framebuffer) {
  const UINT64 Rsdp = PrepareAcpi();
  // /init checks the mode the harness names; a run that names none (a seed of the user's
  // own) is told the mode the firmware set from what the store holds.
  char Mode[40] = "";
  UINT32 Width = 0, Height = 0;
  if (!ExpectedMode(&Width, &Height)) {
    FormatInto(Mode, sizeof(Mode), " keru.mode=%ux%u", Framebuffer.Width, Framebuffer.Height);
  }
  char CommandLine[512];
  LinuxCommandLine(CommandLine, sizeof(CommandLine), Scenario, Mode);
  const LinuxBootRequest Request{CommandLine, Rsdp, Framebuffer, FwCfgRamBytes(), Run().Q35};
  InterruptsHandOver();
  const char *Why = BootLinux(Request);
  Fatal("Linux not started: %s", Why);
}

// A normal boot up to Linux; a wake from S3 goes through the resume path instead.
[[noreturn]] void BootOrResume(const char *Scenario, bool SaveForWake) {
  if (SaveForWake && WokenFromS3()) {
    ResumeLinux();
  }
  DispatchPeiModules();
  OpenEcamWindow();
  const LinuxFramebuffer Framebuffer = RunDxe();
  if (SaveForWake) {
    SaveLinuxResumeState(Framebuffer);
  }
  BootOperatingSystem(Scenario, Framebuffer);
}

void LinuxBootScenario() {
  BootOrResume("linux-boot", false);
}
void LinuxSleepScenario() {
  BootOrResume("linux-s3", true);
}
void LinuxSoakScenario() {
  BootOrResume("linux-soak", true);
}

}  // namespace

const Scenario kLinuxScenarios[] = {
    {"linux-boot",
     "Debian's Linux after PEI and DXE: framebuffer at the resolution stored on flash, serial "
     "console, "
     "/init powers off through \\_S5",
     LinuxBootScenario},
    {"linux-s3",
     "Debian's Linux sleeps to RAM on the RTC alarm and resumes through PEI, wakeboot and the "
     "16-bit waking vector",
     LinuxSleepScenario},
    {"linux-soak",
     "Debian's Linux sleeps and wakes again and again (keru.cycles, 25 by default), each wake "
     "through the whole PEI resume path",
     LinuxSoakScenario},
};
const UINTN kLinuxScenarioCount = sizeof(kLinuxScenarios) / sizeof(kLinuxScenarios[0]);

}  // namespace keru::platform
