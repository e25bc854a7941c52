// Scenarios that count the instructions the images execute (InstructionCounter.h) for
// ./keru bench: one status code report with H GUID HOBs of another owner in front of the
// router's handler table and the log, and cfgpanel's notification for a graphics output
// protocol with N modes. The S3 resume counts are scenarios of ScenariosS3.cpp.
#include "Machine/Console.h"
#include "Machine/InstructionCounter.h"
#include "Pei/PeiCore.h"
#include "Scenarios/Scenario.h"
#include "Video/GraphicsConsole.h"

#include <Host/DxeCore/DxeCore.h>
#include <Protocol/GraphicsOutput.h>

// Placement form of new: the DXE double's objects are built in storage of the core.
inline void *operator new(decltype(sizeof(0)), void *Place) noexcept {
  return Place;
}

namespace keru::platform {
namespace {

using namespace pi;

constexpr UINT32 kProgressCode = 0x00000001;

// {5B1C4D2A-8E3F-4A67-9C10-2D7E6F8A9B34}: an owner that neither module looks for.
constexpr EFI_GUID kOtherOwnerGuid = {
    0x5B1C4D2A, 0x8E3F, 0x4A67, {0x9C, 0x10, 0x2D, 0x7E, 0x6F, 0x8A, 0x9B, 0x34}};

// One report through the ReportStatusCode service into relayhub's RouterDispatch and
// traillog's MemoryLogHandler and back, counted in both images. The HOBs come before
// relayhub runs, 8 data bytes each, so that both modules walk past all of them.
void CountReport(UINTN HobCount, const char *Name) {
  for (UINTN Index = 0; Index < HobCount; Index++) {
    CreateCoreGuidHob(kOtherOwnerGuid, 8);
  }
  DispatchPeiModules();
  CheckLogReady();
  // The measured report is not the first one of the log.
  ReportThroughServices(kProgressCode, 0x01010101, 0, &kWakebootCallerId);
  const UINTN Before = MemoryLog()->NextRecord;
  static constexpr ImageId kModules[] = {kRelayhub, kTraillog};
  StartCounting(kModules, 2);
  EFI_STATUS Status = ReportThroughServices(kProgressCode, 0x01010102, 0, &kWakebootCallerId);
  const UINT64 Instructions = StopCounting();
  Expect(Status == EFI_SUCCESS, "the counted report returned EFI_SUCCESS (0x%llX)", Status);
  Expect(MemoryLog()->NextRecord == Before + 1, "the counted report is in the log");
  Expect(CountGuidHobs(kOtherOwnerGuid) == HobCount, "%u HOBs of another owner", (UINT32)HobCount);
  ReportCount(Name, Instructions);
}

// A graphics output protocol with MaxMode modes, 640x480 upwards; QueryMode hands out pool
// records that the caller frees.
struct CountedGraphics {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Current;
};
constinit CountedGraphics mGraphics = {};
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;

EFI_STATUS EFIAPI CountedQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                   UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= This->Mode->MaxMode) {
    return EFI_INVALID_PARAMETER;
  }
  void *Record = nullptr;
  EFI_STATUS Status = mBootServices->AllocatePool(
      EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Mode = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)Record;
  *Mode = {};
  Mode->HorizontalResolution = 640 + 16 * ModeNumber;
  Mode->VerticalResolution = 480 + 8 * ModeNumber;
  Mode->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Mode->PixelsPerScanLine = Mode->HorizontalResolution;
  *SizeOfInfo = sizeof(*Mode);
  *Info = Mode;
  return EFI_SUCCESS;
}

constexpr UINTN kDxeHeap = 0x03000000;
constexpr UINTN kDxeHeapSize = 0x01000000;
constinit dxe::VariableStore mVariables;
alignas(16) constinit UINT8 mCoreStorage[sizeof(dxe::DxeCore)] = {};

// cfgpanel started without a graphics output protocol; then one with ModeCount modes is
// installed, and its notification (mode list, one string per mode, the question, the
// splice, closing the event) is counted inside cfgpanel. The DXE double's services are the
// core's and do not count.
void CountGraphicsNotification(UINT32 ModeCount, const char *Name) {
  auto *Core = new (mCoreStorage) dxe::DxeCore((void *)kDxeHeap, kDxeHeapSize, mVariables);
  Core->DefinePcd(kConsoleWidthToken, 800);
  Core->DefinePcd(kConsoleHeightToken, 600);
  mBootServices = Core->BootServices();
  const ImageRecord &Record = LoadStagedImage(kCfgpanel);
  EFI_HANDLE Image = Core->LoadImage();
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Core->LoadedImage(Image);
  if (Image == nullptr || Loaded == nullptr) {
    Fatal("the DXE core has no room for an image handle");
  }
  Loaded->ImageBase = (void *)Record.Image.Base;
  Loaded->ImageSize = Record.Image.Size;
  EFI_STATUS Status = CallImage("cfgpanel DriverEntry", (const void *)Record.Image.Entry,
                                (UINT64)Image, (UINT64)Core->SystemTable());
  Expect(Status == EFI_SUCCESS, "DriverEntry returned EFI_SUCCESS (0x%llX)", Status);
  Expect(Core->OpenEvents() == 1, "cfgpanel waits for a graphics output protocol");

  mGraphics = {};
  mGraphics.Protocol.QueryMode = CountedQueryMode;
  mGraphics.Protocol.Mode = &mGraphics.Mode;
  mGraphics.Mode.MaxMode = ModeCount;
  mGraphics.Mode.Info = &mGraphics.Current;
  mGraphics.Mode.SizeOfInfo = sizeof(mGraphics.Current);
  EFI_HANDLE Handle = nullptr;
  static constexpr ImageId kCounted[] = {kCfgpanel};
  StartCounting(kCounted, 1);
  Status = Core->InstallProtocol(&Handle, gEfiGraphicsOutputProtocolGuid, &mGraphics.Protocol);
  const UINT64 Instructions = StopCounting();
  Expect(Status == EFI_SUCCESS, "the graphics output protocol installed");
  Expect(Core->OpenEvents() == 0, "the notification completed and closed its event");
  ReportCount(Name, Instructions);

  Status = Core->UnloadImage(Image);
  Expect(Status == EFI_SUCCESS && Core->LivePoolBuffers() == 0,
         "unloaded, every pool buffer of the driver freed");
  Core->~DxeCore();
}

void CountGraphics4() {
  CountGraphicsNotification(4, "graphics-4");
}
void CountGraphics32() {
  CountGraphicsNotification(32, "graphics-32");
}
void CountGraphics128() {
  CountGraphicsNotification(128, "graphics-128");
}

void CountReport0() {
  CountReport(0, "report-0");
}
void CountReport10() {
  CountReport(10, "report-10");
}
void CountReport100() {
  CountReport(100, "report-100");
}
void CountReport1000() {
  CountReport(1000, "report-1000");
}

}  // namespace

const Scenario kCountScenarios[] = {
    {"count-report-0", "instructions of one status code report, no HOB in front", CountReport0},
    {"count-report-10", "instructions of one status code report, 10 HOBs in front", CountReport10},
    {"count-report-100", "instructions of one status code report, 100 HOBs in front",
     CountReport100},
    {"count-report-1000", "instructions of one status code report, 1000 HOBs in front",
     CountReport1000},
    {"count-graphics-4", "instructions of cfgpanel's graphics notification, 4 modes",
     CountGraphics4},
    {"count-graphics-32", "instructions of cfgpanel's graphics notification, 32 modes",
     CountGraphics32},
    {"count-graphics-128", "instructions of cfgpanel's graphics notification, 128 modes",
     CountGraphics128},
};
const UINTN kCountScenarioCount = sizeof(kCountScenarios) / sizeof(kCountScenarios[0]);

}  // namespace keru::platform
