// Debian's Linux through its own EFI stub: the same PEI and DXE as the legacy boot (cfgpanel
// applies the stored resolution, the graphics console sets it), then the kernel's file is
// loaded as an EFI application and entered at its PE entry. From there the stub finds the
// graphics output protocol, the memory map, the initrd and the ACPI tables itself; the kernel
// calls the runtime services, and /init gives the verdict.
#include "Acpi/AcpiTables.h"
#include "Linux/LinuxResume.h"
#include "Machine/Console.h"
#include "Machine/FwCfg.h"
#include "Machine/Memory.h"
#include "Scenarios/LinuxSteps.h"
#include "Scenarios/Scenario.h"
#include "Uefi/DxeBoot.h"
#include "Uefi/EfiBoot.h"
#include "Uefi/RuntimeServices.h"

#include <Host/VariableStore/VariableStore.h>

namespace keru::platform {
namespace {

constexpr EFI_GUID kPlatformSettingsGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
constexpr CHAR16 kPlatformConfigName[] = u"PlatformConfig";
constexpr UINT32 kPlatformConfigAttributes = 7;

// The store as the settings step leaves it: PlatformConfig = 1024x768, written through the
// store's own rules onto the variables flash of this run.
void StoreCommittedChoiceOnFlash() {
  const UINT32 Choice[2] = {kChosenWidth, kChosenHeight};
  const EFI_STATUS Status =
      uefi::Area().Variables.Set(kPlatformConfigName, &kPlatformSettingsGuid,
                                 kPlatformConfigAttributes, sizeof(Choice), Choice);
  Expect(Status == EFI_SUCCESS,
         "the settings step's choice stored on the variables flash: PlatformConfig = %ux%u "
         "(0x%llX)",
         kChosenWidth, kChosenHeight, Status);
}

// A variable the firmware keeps for itself (boot service access only): efivarfs must not
// show it.
constexpr CHAR16 kBootOnlyName[] = u"KeruBootOnly";
constexpr UINT32 kBootOnlyAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

void StoreBootOnlyVariable() {
  const UINT8 Data[4] = {1, 2, 3, 4};
  const EFI_STATUS Status = uefi::Area().Variables.Set(kBootOnlyName, &kPlatformSettingsGuid,
                                                       kBootOnlyAttributes, sizeof(Data), Data);
  Expect(Status == EFI_SUCCESS, "a boot-services-only variable stored: KeruBootOnly (0x%llX)",
         Status);
}

struct EfiBoot {
  const char *Scenario;
  bool SaveForWake;      // a wake from S3 goes through the resume path, the runtime area kept
  bool Seed;             // the settings step's 1024x768 stored first (else the run's store as is)
  UINT32 Width, Height;  // the tokens cfgpanel must set from the stored choice
  UINT32 ConsoleWidth, ConsoleHeight;  // the mode the console and Linux's efifb must show
  bool StaleMapOnce = false;           // the first ExitBootServices finds a stale map key
  // What the settings form must show as the current resolution ("1280x1024", "Unset"), or
  // null: the browser opens cfgpanel's form once the drivers have run, as a person entering
  // setup would see it, and leaves it unchanged.
  const char *FormShows = nullptr;
  // A choice made in the form before the boot goes on (the option's index in the list of
  // the next resolution), saved as a person's F10 would; -1 for none.
  INT32 FormPicks = -1;
};

void CheckForm(dxe::DxeCore &Core, const char *Wanted, INT32 Picks) {
  using dxeboot::mScreen;
  const EFI_STATUS Status = mScreen.Open(Core.SystemTable(), dxeboot::kPlatformSettingsGuid);
  char Text[32] = "";
  if (Status == EFI_SUCCESS) {
    mScreen.ValueText(dxeboot::kCurrentResolution, Text, sizeof(Text));
    if (Picks < 0) {
      mScreen.DiscardAndExit();
    } else {
      const EFI_STATUS Picked = mScreen.PickOption(dxeboot::kNextStatement, (UINTN)Picks);
      const EFI_STATUS Saved = Picked == EFI_SUCCESS ? mScreen.SaveAndExit() : Picked;
      Expect(Saved == EFI_SUCCESS && mScreen.Submits > 0,
             "the form saves option %d of the next resolution (0x%llX)", Picks, Saved);
    }
  }
  UINTN Length = 0;
  while (Wanted[Length] != '\0') {
    ++Length;
  }
  Expect(Status == EFI_SUCCESS && SameBytes(Text, Wanted, Length + 1),
         "the settings form shows the current resolution \"%s\" (0x%llX)", Text, Status);
}

// Prepared: PEI has run and the runtime area is initialized already.
[[noreturn]] void BootThroughEfiStub(const EfiBoot &Boot, bool Prepared = false) {
  if (Boot.SaveForWake && WokenFromS3()) {
    ResumeLinux();
  }
  if (!Prepared) {
    DispatchPeiModules();
    OpenEcamWindow();
    if (!uefi::InitializeRuntimeArea(AcpiPmBlocksFor(Run().Q35).Pm1aControl)) {
      Fatal("the variable store on the variables flash cannot be used");
    }
  }
  if (Boot.Seed) {
    StoreCommittedChoiceOnFlash();
    StoreBootOnlyVariable();
  }
  LinuxDxe Dxe{};
  // The DXE core runs on the runtime area's store: cfgpanel sees what Linux will.
  const LinuxFramebuffer Framebuffer =
      RunLinuxDxe(uefi::Area().Variables,
                  {Boot.Width, Boot.Height, Boot.ConsoleWidth, Boot.ConsoleHeight, nullptr}, &Dxe);
  if (Boot.FormShows != nullptr) {
    CheckForm(*Dxe.Core, Boot.FormShows, Boot.FormPicks);
  }
  if (Boot.SaveForWake) {
    SaveLinuxResumeState(Framebuffer);
  }
  const UINT64 Rsdp = PrepareAcpi();
  char Words[48];
  FormatInto(Words, sizeof(Words), " keru.mode=%ux%u", Boot.ConsoleWidth, Boot.ConsoleHeight);
  char CommandLine[512];
  LinuxCommandLine(CommandLine, sizeof(CommandLine), Boot.Scenario, Words);
  uefi::BootEfiApplication(
      {Dxe.Core, Dxe.GopHandle, CommandLine, Rsdp, FwCfgRamBytes(), Run().Q35, Boot.StaleMapOnce});
}

// The stub's one retry of ExitBootServices is exercised here.
void LinuxEfiBootScenario() {
  BootThroughEfiStub({"linux-efi-boot", false, true, kChosenWidth, kChosenHeight, kChosenWidth,
                      kChosenHeight, true});
}
// The kernel's own efivarfs selftest on the runtime variable services.
void LinuxEfiSelftestScenario() {
  BootThroughEfiStub({"linux-efi-selftest", false, true, kChosenWidth, kChosenHeight, kChosenWidth,
                      kChosenHeight});
}
void LinuxEfiVarsScenario() {
  BootThroughEfiStub(
      {"linux-efi-vars", false, true, kChosenWidth, kChosenHeight, kChosenWidth, kChosenHeight});
}
// The boot after linux-efi-vars on the same variables file: what Linux wrote applies.
void LinuxEfiSecondBootScenario() {
  EfiBoot Boot{"linux-efi-second-boot", false, false, 1280, 1024, 1280, 1024};
  Boot.FormShows = "1280x1024";
  BootThroughEfiStub(Boot);
}

void LinuxEfiSleepScenario() {
  BootThroughEfiStub(
      {"linux-efi-s3", true, true, kChosenWidth, kChosenHeight, kChosenWidth, kChosenHeight});
}
void LinuxEfiSoakScenario() {
  BootThroughEfiStub(
      {"linux-efi-soak", true, true, kChosenWidth, kChosenHeight, kChosenWidth, kChosenHeight});
}

// linux-efi-reboot: Linux writes 1280x1024 and resets through the FADT's reset register; the
// emulator restarts the machine in the same run, and the core tells the second boot from the
// first by a mark it keeps in the variable store (a normal boot either way: the CMOS says no
// S3 resume). The second boot removes the mark, so the store ends as Linux left it.
constexpr CHAR16 kRebootMarkName[] = u"KeruRebootMark";

void LinuxEfiRebootScenario() {
  if (WokenFromS3()) {
    Fatal("a wake from S3 in linux-efi-reboot, which never sleeps");
  }
  DispatchPeiModules();
  OpenEcamWindow();
  if (!uefi::InitializeRuntimeArea(AcpiPmBlocksFor(Run().Q35).Pm1aControl)) {
    Fatal("the variable store on the variables flash cannot be used");
  }
  dxe::VariableStore &Store = uefi::Area().Variables;
  UINT8 Mark = 0;
  UINTN Size = sizeof(Mark);
  const bool Second =
      Store.Get(kRebootMarkName, &kPlatformSettingsGuid, nullptr, &Size, &Mark) == EFI_SUCCESS;
  EfiBoot Boot{"linux-efi-reboot", false,        !Second,      kChosenWidth,
               kChosenHeight,      kChosenWidth, kChosenHeight};
  if (Second) {
    Boot.Width = Boot.ConsoleWidth = 1280;
    Boot.Height = Boot.ConsoleHeight = 1024;
    Expect(Store.Set(kRebootMarkName, &kPlatformSettingsGuid, 0, 0, nullptr) == EFI_SUCCESS,
           "boot 2 after Linux's reset: a normal boot (no S3 resume), told from the first by "
           "the mark in the variable store, which goes");
  } else {
    Mark = 1;
    Expect(Store.Set(kRebootMarkName, &kPlatformSettingsGuid,
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Mark),
                     &Mark) == EFI_SUCCESS,
           "boot 1: the reboot mark stored for the next boot");
  }
  BootThroughEfiStub(Boot, true);
}

// The value of the harness's word KEY=VALUE (opt/keru/cmdline) in Value; false when absent.
bool HarnessWord(const char *Key, char *Value, UINTN Size) {
  char Words[256] = {};
  FwCfgFile File{};
  if (!FwCfgFind("opt/keru/cmdline", &File) || File.Size >= sizeof(Words) ||
      !FwCfgRead(File.Select, Words, File.Size)) {
    return false;
  }
  UINTN KeyLength = 0;
  while (Key[KeyLength] != '\0') {
    ++KeyLength;
  }
  for (UINTN At = 0; At + KeyLength < File.Size; ++At) {
    if ((At > 0 && Words[At - 1] != ' ') || !SameBytes(Words + At, Key, KeyLength) ||
        Words[At + KeyLength] != '=') {
      continue;
    }
    UINTN Length = 0;
    for (const char *From = Words + At + KeyLength + 1;
         *From != '\0' && *From != ' ' && *From != '\n' && Length + 1 < Size; ++From) {
      Value[Length++] = *From;
    }
    Value[Length] = '\0';
    return true;
  }
  return false;
}

// KEY=WIDTHxHEIGHT; false when absent or not of that form.
bool HarnessMode(const char *Key, UINT32 *Width, UINT32 *Height) {
  char Text[32];
  if (!HarnessWord(Key, Text, sizeof(Text))) {
    return false;
  }
  UINT32 Values[2] = {0, 0};
  const char *At = Text;
  for (UINTN Index = 0; Index < 2; ++Index) {
    if (*At < '0' || *At > '9') {
      return false;
    }
    while (*At >= '0' && *At <= '9') {
      Values[Index] = Values[Index] * 10 + (UINT32)(*At++ - '0');
    }
    if (Index == 0 && *At++ != 'x') {
      return false;
    }
  }
  if (*At != '\0') {
    return false;
  }
  *Width = Values[0];
  *Height = Values[1];
  return true;
}

// One boot of the bad-values chain (Tests/Platform/efi-bad-vars-test.sh): the harness says
// what this boot must show (keru.tokens, keru.console) after what the last boot's Linux
// wrote; the first boot of the chain (keru.seed=1) stores 1024x768 and a boot-services-only
// variable. /init then checks the variable and writes the next value.
void LinuxEfiBadVarsScenario() {
  EfiBoot Boot{"linux-efi-bad-vars", false, false, 800, 600, 800, 600};
  char Seed[4];
  Boot.Seed = HarnessWord("keru.seed", Seed, sizeof(Seed));
  // keru.form: the form's text (the harness's words are lower case: "unset" for "Unset").
  char Form[32];
  if (HarnessWord("keru.form", Form, sizeof(Form))) {
    Boot.FormShows = SameBytes(Form, "unset", 6) ? "Unset" : Form;
  }
  char Pick[4];
  if (HarnessWord("keru.pick", Pick, sizeof(Pick)) && Pick[0] >= '0' && Pick[0] <= '9' &&
      Pick[1] == '\0') {
    Boot.FormPicks = Pick[0] - '0';
  }
  if (!HarnessMode("keru.tokens", &Boot.Width, &Boot.Height) ||
      !HarnessMode("keru.console", &Boot.ConsoleWidth, &Boot.ConsoleHeight)) {
    Fatal("the harness gave no keru.tokens=WxH and keru.console=WxH");
  }
  BootThroughEfiStub(Boot);
}

}  // namespace

const Scenario kLinuxEfiScenarios[] = {
    {"linux-efi-boot",
     "Debian's Linux through its EFI stub: the stub's lines on ConOut, efifb at the stored "
     "1024x768, /sys/firmware/efi, /init powers off through \\_S5",
     LinuxEfiBootScenario},
    {"linux-efi-vars",
     "the EFI-booted Linux reads PlatformConfig through efivarfs (attributes 7, 1024x768), "
     "writes 1280x1024 and reads it back through the runtime services",
     LinuxEfiVarsScenario},
    {"linux-efi-selftest",
     "the EFI-booted Linux runs the kernel's efivarfs selftest (an addition to the initramfs) "
     "on the runtime variable services; PlatformConfig stays as it was",
     LinuxEfiSelftestScenario},
    {"linux-efi-second-boot",
     "the boot after linux-efi-vars on its variables file: cfgpanel applies the 1280x1024 "
     "Linux wrote, the graphics console and efifb show it",
     LinuxEfiSecondBootScenario},
    {"linux-efi-reboot",
     "the EFI-booted Linux writes 1280x1024 and reboots through the FADT's reset register; the "
     "next boot of the same run, told from the first by a mark in the store, comes up at it",
     LinuxEfiRebootScenario},
    {"linux-efi-bad-vars",
     "one boot of the chain of bad values written from Linux: the harness names the tokens and "
     "the console mode this boot must show, /init the variable it must find and what to write",
     LinuxEfiBadVarsScenario},
    {"linux-efi-s3",
     "the EFI-booted Linux sleeps to RAM and wakes through wakeboot; the runtime services "
     "read PlatformConfig before and after",
     LinuxEfiSleepScenario},
    {"linux-efi-soak",
     "the EFI-booted Linux sleeps and wakes keru.cycles times (25), PlatformConfig read after "
     "each wake",
     LinuxEfiSoakScenario},
};
const UINTN kLinuxEfiScenarioCount = sizeof(kLinuxEfiScenarios) / sizeof(kLinuxEfiScenarios[0]);

}  // namespace keru::platform
