// RouteConfig and ExtractConfig of cfgpanel through the DXE double's configuration routing
// protocol, with arbitrary configuration strings.
//
// Input: byte 0: number of graphics modes (0 to 8; 0 installs no graphics output, so there is
// no mode list); byte 1: bit 0 a stored "PlatformConfig" exists, bit 1 the variable services
// fail every read, bit 2 ExtractConfig gets a null request, bit 3 RouteConfig rather than
// ExtractConfig; byte 2: length of the stored variable (0 to 12) whose bytes follow (12 bytes);
// then the string, one character per byte up to the end of the input.
//
// Every input boots the DXE double, starts cfgpanel (which completes the form from the
// graphics output) and makes one call. The expected answer is derived from the same form
// state (LoadFormState) and the same routing protocol: the status, Progress, the variable
// written only by a successful RouteConfig with a valid index and then holding exactly that
// mode, every pool buffer freed (ExtractConfig's Results by the caller), the pool intact, no
// check fired.
#include <Host/DxeCore/DxeCore.h>
#include <Host/Machine/SimMachine.h>
#include <Host/Testing/CfgpanelData.h>
#include <KeruPkg/cfgpanel/Platform.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr UINTN kStoredBytes = 12;
constexpr UINTN kHeader = 3 + kStoredBytes;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "configaccess fuzz: %s\n", What);
  std::abort();
}

bool Inside(const CHAR16 *Position, const std::vector<CHAR16> &Text) {
  return Position >= Text.data() && Position < Text.data() + Text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static std::vector<UINT8> Region(4 * 1024 * 1024);
  if (Size < kHeader) {
    return 0;
  }
  const UINT32 ModeCount = Data[0] % 9;
  const UINT8 Flags = Data[1];
  const bool Stored = (Flags & 1) != 0;
  const bool ReadsFail = (Flags & 2) != 0;
  const bool NullRequest = (Flags & 4) != 0;
  const bool Route = (Flags & 8) != 0;
  const UINTN StoredSize = Data[2] % (kStoredBytes + 1);
  // The string: exactly its characters and the terminator.
  std::vector<CHAR16> Text;
  for (size_t Index = kHeader; Index < Size && Data[Index] != 0; ++Index) {
    Text.push_back(Data[Index]);
  }
  Text.push_back(0);

  dxe::ForgetLibraryData();
  keru::test::ForgetCfgpanelData();
  sim::TheMachine().Reset();
  dxe::VariableStore Variables;
  if (Stored) {
    Variables.Put(kPlatformConfigName, PlatformSettingsGuid, kPlatformConfigAttributes, Data + 3,
                  StoredSize);
  }
  auto Core = std::make_unique<dxe::DxeCore>(Region.data(), Region.size(), Variables);
  Core->DefinePcd(ConsoleWidthToken, 0);
  Core->DefinePcd(ConsoleHeightToken, 0);
  dxe::GopDouble Graphics;
  std::vector<dxe::GopModeSize> Modes;
  for (UINT32 Index = 0; Index < ModeCount; ++Index) {
    Modes.push_back({640 + 160 * Index, 480 + 120 * Index});
  }
  Graphics.SetModes(Modes.data(), ModeCount);
  EFI_HANDLE ImageHandle = Core->LoadImage();
  try {
    if (ModeCount > 0) {
      EFI_HANDLE GraphicsHandle = nullptr;
      Core->InstallProtocol(&GraphicsHandle, gEfiGraphicsOutputProtocolGuid, Graphics.Protocol());
    }
    if (EFI_ERROR(Core->StartImage(ImageHandle, DriverEntry))) {
      Fail("cfgpanel did not start");
    }
    if (GopModeCount != ModeCount) {
      Fail("the mode list does not hold the graphics modes");
    }
    if (ReadsFail) {
      Core->FailService(dxe::Service::GetVariable, EFI_DEVICE_ERROR, 0, 1000);
    }

    // The expected answer: the same form state through the same routing protocol.
    MainFormState State;
    const EFI_STATUS StateStatus = LoadFormState(&State);
    const UINTN PoolBefore = Core->LivePoolBuffers();
    const UINTN WritesBefore = Variables.Writes();
    CHAR16 *String = Text.data();
    EFI_STRING Progress = nullptr;

    if (Route) {
      EFI_STATUS Expected = StateStatus;
      // Refusals made by RouteConfig itself leave Progress at the start of the configuration.
      bool ProgressAtStart = EFI_ERROR(StateStatus);
      if (!EFI_ERROR(Expected)) {
        EFI_STRING RoutingProgress = nullptr;
        UINTN BlockSize = sizeof(State);
        Expected = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, String,
                                                    reinterpret_cast<UINT8 *>(&State), &BlockSize,
                                                    &RoutingProgress);
        if (!EFI_ERROR(Expected) && State.NextResolutionIndex >= ModeCount) {
          Expected = EFI_INVALID_PARAMETER;
          ProgressAtStart = true;
        }
      }
      const EFI_STATUS Status =
          SettingsConfigAccess.RouteConfig(&SettingsConfigAccess, String, &Progress);
      if (Status != Expected) {
        Fail("RouteConfig's status differs from the form state and the routing protocol");
      }
      if (Status != EFI_BUFFER_TOO_SMALL && !Inside(Progress, Text)) {
        Fail("RouteConfig's Progress is outside the configuration");
      }
      const UINTN Writes = Variables.Writes() - WritesBefore;
      if (Status == EFI_SUCCESS) {
        const dxe::VariableRecord *Variable =
            Variables.Find(kPlatformConfigName, PlatformSettingsGuid);
        PlatformConfigRecord Want = {Modes[State.NextResolutionIndex].Horizontal,
                                     Modes[State.NextResolutionIndex].Vertical};
        if (Writes != 1 || Variable == nullptr || Variable->DataSize != sizeof(Want) ||
            Variable->Attributes != kPlatformConfigAttributes ||
            std::memcmp(Variable->Data, &Want, sizeof(Want)) != 0) {
          Fail("a successful RouteConfig did not store exactly the chosen mode");
        }
      } else if (Writes != 0) {
        Fail("a failed RouteConfig wrote the variable");
      }
      if (ProgressAtStart && Progress != String) {
        Fail("RouteConfig's Progress is not the start of the configuration");
      }
    } else {
      EFI_STATUS Expected = StateStatus;
      EFI_STRING Results = nullptr;
      const EFI_STRING Request = NullRequest ? nullptr : String;
      if (!EFI_ERROR(Expected)) {
        EFI_STRING RoutingProgress = nullptr;
        EFI_STRING RoutingResults = nullptr;
        Expected = gHiiConfigRouting->BlockToConfig(
            gHiiConfigRouting, Request, reinterpret_cast<UINT8 *>(&State), sizeof(State),
            &RoutingResults, &RoutingProgress);
        if (!EFI_ERROR(Expected)) {
          gBS->FreePool(RoutingResults);
        }
      }
      const EFI_STATUS Status =
          SettingsConfigAccess.ExtractConfig(&SettingsConfigAccess, Request, &Progress, &Results);
      if (Status != Expected) {
        Fail("ExtractConfig's status differs from the form state and the routing protocol");
      }
      if (Request != nullptr && Status != EFI_DEVICE_ERROR && !Inside(Progress, Text)) {
        Fail("ExtractConfig's Progress is outside the request");
      }
      if (Status == EFI_SUCCESS) {
        if (Results == nullptr) {
          Fail("a successful ExtractConfig without results");
        }
        gBS->FreePool(Results);
      }
      if (Variables.Writes() != WritesBefore) {
        Fail("ExtractConfig wrote the variable");
      }
    }
    if (Core->LivePoolBuffers() != PoolBefore) {
      Fail("pool buffers left allocated");
    }
  } catch (const sim::DeadLoopReached &Stop) {
    std::fprintf(stderr, "console: %s\n", Stop.Console.c_str());
    Fail("a check failed");
  }
  if (!Core->PoolIntact() || Core->PoolFaults() != 0) {
    Fail("a pool buffer was overrun or freed twice");
  }
  Core->ClearFailures();
  Core.reset();
  return 0;
}
