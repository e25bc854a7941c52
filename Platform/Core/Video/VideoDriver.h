// The platform's video driver: a graphics output protocol on the emulated standard VGA
// (BochsVbe.h). Its modes are real: SetMode programs the device, and the framebuffer that
// Mode describes is the one the emulator shows.
#pragma once

#include "Video/BochsVbe.h"

#include <Protocol/GraphicsOutput.h>
#include <Uefi/SystemTable.h>

namespace keru::platform {

struct VideoMode {
  UINT32 Width;
  UINT32 Height;
};

// The resolutions the driver offers, in mode-number order, where the display can show them
// (its video memory and limits decide).
inline constexpr VideoMode kVideoModes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
inline constexpr UINT32 kMaxVideoModes = sizeof(kVideoModes) / sizeof(kVideoModes[0]);

class VideoDriver {
 public:
  // Finds the display, keeps the modes that fit it and sets mode 0. EFI_NOT_FOUND when there
  // is no usable display, EFI_UNSUPPORTED when no mode fits, EFI_DEVICE_ERROR when the device
  // does not take mode 0; Why names the reason. QueryMode allocates from BootServices' pool.
  EFI_STATUS Start(EFI_BOOT_SERVICES *BootServices, const char **Why);

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &Interface; }
  const BochsDisplay &Display() const { return Device; }
  UINT32 ModeCount() const { return ModeRecord.MaxMode; }
  VideoMode ModeAt(UINT32 Number) const { return Modes[Number]; }

 private:
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                     UINTN *SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                               EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                               UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                               UINTN Height, UINTN Delta);
  void Describe(UINT32 Number, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info) const;

  // First member: the protocol pointer is the object's address.
  EFI_GRAPHICS_OUTPUT_PROTOCOL Interface = {};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE ModeRecord = {};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION CurrentInfo = {};
  EFI_BOOT_SERVICES *Boot = nullptr;
  BochsDisplay Device = {};
  VideoMode Modes[kMaxVideoModes] = {};
};

}  // namespace keru::platform
