// Graphics output instances of the DXE double.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

// Clears the protocol structures and then links them: Interface.Mode points to ModeRecord and
// ModeRecord.Info to CurrentInfo. These pointers lead into the object itself, so a copied instance
// would still refer to the old one.
GopDouble::GopDouble() {
  ZeroBytes(&Interface, sizeof(Interface));
  ZeroBytes(&ModeRecord, sizeof(ModeRecord));
  ZeroBytes(&CurrentInfo, sizeof(CurrentInfo));
  ZeroBytes(Modes, sizeof(Modes));
  Interface.QueryMode = QueryMode;
  Interface.SetMode = SetMode;
  Interface.Mode = &ModeRecord;
  ModeRecord.Info = &CurrentInfo;
  ModeRecord.SizeOfInfo = sizeof(CurrentInfo);
}

// Lists longer than kMaxGopModes are cut to fit the table. Mode 0 becomes current; an empty list
// leaves the resolution in CurrentInfo as it was.
void GopDouble::SetModes(const GopModeSize *List, UINT32 Count) {
  ModeCount = Count > kMaxGopModes ? kMaxGopModes : Count;
  CopyBytes(Modes, List, ModeCount * sizeof(GopModeSize));
  ModeRecord.MaxMode = ModeCount;
  ModeRecord.Mode = 0;
  if (ModeCount > 0) {
    CurrentInfo.HorizontalResolution = Modes[0].Horizontal;
    CurrentInfo.VerticalResolution = Modes[0].Vertical;
    CurrentInfo.PixelsPerScanLine = Modes[0].Horizontal;
  }
}

EFI_STATUS EFIAPI GopDouble::QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                       UINTN *SizeOfInfo,
                                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  auto *Self = reinterpret_cast<GopDouble *>(This);
  // The count and the change to MaxMode come before every check, so failed calls have them too. A
  // negative change works through unsigned wraparound: with MaxModeChange -1, a MaxMode of 5
  // becomes 4.
  ++Self->Queries;
  Self->ModeRecord.MaxMode += static_cast<UINT32>(Self->MaxModeChange);
  DXE_INJECT(QueryMode);
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= Self->ModeCount) {
    return EFI_INVALID_PARAMETER;
  }
  // ModeNumber is below ModeCount here, so at most 31. The cast cannot turn negative, and a
  // FailingMode of -1 matches no mode.
  if (static_cast<INT32>(ModeNumber) == Self->FailingMode) {
    return Self->FailingStatus;
  }
  // The caller owns the record and frees it with FreePool.
  auto *Record = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
      DxeCore::Active()->AllocateForCaller(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroBytes(Record, sizeof(*Record));
  Record->HorizontalResolution = Self->Modes[ModeNumber].Horizontal;
  Record->VerticalResolution = Self->Modes[ModeNumber].Vertical;
  Record->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Record->PixelsPerScanLine = Self->Modes[ModeNumber].Horizontal;
  *SizeOfInfo = sizeof(*Record);
  *Info = Record;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GopDouble::SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  auto *Self = reinterpret_cast<GopDouble *>(This);
  // A refused number leaves the current mode as it was.
  if (ModeNumber >= Self->ModeCount) {
    return EFI_UNSUPPORTED;
  }
  Self->ModeRecord.Mode = ModeNumber;
  Self->CurrentInfo.HorizontalResolution = Self->Modes[ModeNumber].Horizontal;
  Self->CurrentInfo.VerticalResolution = Self->Modes[ModeNumber].Vertical;
  return EFI_SUCCESS;
}

}  // namespace dxe
