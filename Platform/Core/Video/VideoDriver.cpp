// Graphics output on the standard VGA: modes through Bochs VBE, pixels in its framebuffer.
#include "Video/VideoDriver.h"

#include "Machine/Memory.h"

namespace keru::platform {
namespace {

constexpr UINT32 kBytesPerPixel = 4;

// Valid only while Interface is the first member and the class has no virtual functions, whose
// table pointer would usually take that place.
VideoDriver *Self(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  return reinterpret_cast<VideoDriver *>(This);
}

}  // namespace

// The object must stay where it is once started: Interface.Mode and ModeRecord.Info point into it,
// and the protocol functions recover it from the Interface address. The device has to be found
// before the modes are filtered, and the modes filtered before one is set.
EFI_STATUS VideoDriver::Start(EFI_BOOT_SERVICES *BootServices, const char **Why) {
  Boot = BootServices;
  Interface.QueryMode = QueryMode;
  Interface.SetMode = SetMode;
  Interface.Blt = Blt;
  Interface.Mode = &ModeRecord;
  ModeRecord = {};
  ModeRecord.Info = &CurrentInfo;
  ModeRecord.SizeOfInfo = sizeof(CurrentInfo);
  if (!BochsDisplayFind(&Device, Why)) {
    return EFI_NOT_FOUND;
  }
  UINT32 Count = 0;
  for (const VideoMode &Mode : kVideoModes) {
    // A mode needs four bytes for each pixel, so 1280 x 1024 takes 5242880 bytes; the widening
    // cast keeps the product in 64 bits.
    const UINT64 Bytes = (UINT64)Mode.Width * Mode.Height * kBytesPerPixel;
    if (Mode.Width <= Device.MaxWidth && Mode.Height <= Device.MaxHeight &&
        Bytes <= Device.VideoMemory && Bytes <= Device.FrameBufferSize) {
      // Accepted modes are packed together, so a mode number is an index into Modes, not into
      // kVideoModes. With 4 MiB of video memory, 1280 x 1024 drops out and three modes remain.
      Modes[Count++] = Mode;
    }
  }
  // Set before the SetMode call below, which checks the mode number against it.
  ModeRecord.MaxMode = Count;
  if (Count == 0) {
    *Why = "no mode fits the display's video memory";
    return EFI_UNSUPPORTED;
  }
  // Setting a mode here also fills CurrentInfo and the framebuffer fields, which Blt depends on.
  if (SetMode(&Interface, 0) != EFI_SUCCESS) {
    *Why = "the display did not take mode 0";
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Number is not checked here; both callers compare it with MaxMode first.
void VideoDriver::Describe(UINT32 Number, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info) const {
  *Info = {};
  Info->Version = 0;
  Info->HorizontalResolution = Modes[Number].Width;
  Info->VerticalResolution = Modes[Number].Height;
  // 32 bits per pixel, byte 0 blue: the VBE direct-color layout.
  Info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // Equal to the width because BochsDisplaySetMode programs the virtual width to match.
  Info->PixelsPerScanLine = Modes[Number].Width;
}

EFI_STATUS EFIAPI VideoDriver::QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                         UINTN *SizeOfInfo,
                                         EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // The null tests come first because the last condition reads through This.
  if (This == nullptr || SizeOfInfo == nullptr || Info == nullptr ||
      ModeNumber >= This->Mode->MaxMode) {
    return EFI_INVALID_PARAMETER;
  }
  VideoDriver *Driver = Self(This);
  void *Record = nullptr;
  // The caller owns the record and frees it with FreePool.
  EFI_STATUS Status = Driver->Boot->AllocatePool(
      EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Record);
  // On a failed allocation the caller's two output values are left untouched.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Driver->Describe(ModeNumber, (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)Record);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)Record;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VideoDriver::SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VideoDriver *Driver = Self(This);
  if (ModeNumber >= Driver->ModeRecord.MaxMode) {
    return EFI_UNSUPPORTED;
  }
  const VideoMode Mode = Driver->Modes[ModeNumber];
  if (!BochsDisplaySetMode(Mode.Width, Mode.Height)) {
    return EFI_DEVICE_ERROR;
  }
  Driver->ModeRecord.Mode = ModeNumber;
  Driver->Describe(ModeNumber, &Driver->CurrentInfo);
  Driver->ModeRecord.FrameBufferBase = Driver->Device.FrameBuffer;
  // The bytes the mode shows, not the size of the BAR: 800 x 600 gives 1920000.
  Driver->ModeRecord.FrameBufferSize = (UINTN)Mode.Width * Mode.Height * kBytesPerPixel;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VideoDriver::Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                   EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                   EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                                   UINTN SourceY, UINTN DestinationX, UINTN DestinationY,
                                   UINTN Width, UINTN Height, UINTN Delta) {
  // Only a screen-to-screen copy works without a buffer. Refusing out-of-range operations here is
  // also what lets the default case of the switch stand for that copy alone.
  if (This == nullptr || Width == 0 || Height == 0 ||
      BltOperation >= EfiGraphicsOutputBltOperationMax ||
      (BltOperation != EfiBltVideoToVideo && BltBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const VideoDriver *Driver = Self(This);
  const UINTN ScreenWidth = Driver->CurrentInfo.HorizontalResolution;
  const UINTN ScreenHeight = Driver->CurrentInfo.VerticalResolution;
  // Subtracting from the screen size avoids the wrap-around that X + Width could have, and testing
  // X first keeps the subtraction from going below zero. On a screen 800 wide, X = 700 accepts a
  // width of 100 and rejects 101.
  auto OnScreen = [&](UINTN X, UINTN Y) {
    return X <= ScreenWidth && Width <= ScreenWidth - X && Y <= ScreenHeight &&
           Height <= ScreenHeight - Y;
  };
  const bool ReadsScreen =
      BltOperation == EfiBltVideoToBltBuffer || BltOperation == EfiBltVideoToVideo;
  // Only the rectangles that lie on the screen can be checked. The buffer's size is not passed in,
  // so the caller must make it large enough for its coordinates and Delta.
  if ((ReadsScreen && !OnScreen(SourceX, SourceY)) ||
      (BltOperation != EfiBltVideoToBltBuffer && !OnScreen(DestinationX, DestinationY))) {
    return EFI_INVALID_PARAMETER;
  }
  // Zero means tightly packed buffer rows: a width of 100 gives 400 bytes. A rectangle inside a
  // wider buffer needs that buffer's row length in bytes.
  if (Delta == 0) {
    Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  }
  auto *Screen = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Driver->ModeRecord.FrameBufferBase;
  // The screen width serves as the line stride, which holds as long as PixelsPerScanLine equals
  // it.
  auto ScreenAt = [&](UINTN X, UINTN Y) { return Screen + Y * ScreenWidth + X; };
  auto BufferAt = [&](UINTN X, UINTN Y) {
    // Delta counts bytes and X counts pixels, hence the byte pointer for the row step: X = 2, Y =
    // 3 and a Delta of 400 lead to byte 1208.
    return (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)((UINT8 *)BltBuffer + Y * Delta) + X;
  };
  const UINTN RowBytes = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  switch (BltOperation) {
    case EfiBltVideoFill: {
      // A fill uses just the first pixel of the buffer and ignores the source coordinates and
      // Delta.
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Color = BltBuffer[0];
      for (UINTN Row = 0; Row < Height; Row++) {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel = ScreenAt(DestinationX, DestinationY + Row);
        for (UINTN Column = 0; Column < Width; Column++) {
          Pixel[Column] = Color;
        }
      }
      break;
    }
    case EfiBltVideoToBltBuffer:
      for (UINTN Row = 0; Row < Height; Row++) {
        // The source coordinates address the screen here and the destination coordinates the
        // buffer; the next case swaps these roles.
        CopyBytes(BufferAt(DestinationX, DestinationY + Row), ScreenAt(SourceX, SourceY + Row),
                  RowBytes);
      }
      break;
    case EfiBltBufferToVideo:
      for (UINTN Row = 0; Row < Height; Row++) {
        CopyBytes(ScreenAt(DestinationX, DestinationY + Row), BufferAt(SourceX, SourceY + Row),
                  RowBytes);
      }
      break;
    default:  // EfiBltVideoToVideo: rows in the order that keeps an overlapping source intact.
      for (UINTN Step = 0; Step < Height; Step++) {
        // Moving down copies from the bottom row up. From row 0 to row 1 with a height of 3, the
        // order is 2, 1, 0; starting at 0 would overwrite source row 1 before it was copied.
        const UINTN Row = DestinationY > SourceY ? Height - 1 - Step : Step;
        CopyBytes(ScreenAt(DestinationX, DestinationY + Row), ScreenAt(SourceX, SourceY + Row),
                  RowBytes);
      }
      break;
  }
  return EFI_SUCCESS;
}

}  // namespace keru::platform
