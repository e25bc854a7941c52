// The DXE double's images: a loaded image protocol on a handle, start and unload.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

EFI_HANDLE DxeCore::LoadImage() {
  for (LoadedImageRecord &Image : Images) {
    if (Image.InUse) {
      continue;
    }
    Image = {};
    Image.Protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Image.Protocol.SystemTable = &System;
    Image.Protocol.ImageCodeType = EfiBootServicesCode;
    Image.Protocol.ImageDataType = EfiBootServicesData;
    EFI_HANDLE Handle = nullptr;
    if (InstallProtocol(&Handle, gEfiLoadedImageProtocolGuid, &Image.Protocol) != EFI_SUCCESS) {
      return nullptr;
    }
    Image.InUse = TRUE;
    Image.Handle = Handle;
    return Handle;
  }
  return nullptr;
}

EFI_LOADED_IMAGE_PROTOCOL *DxeCore::LoadedImage(EFI_HANDLE ImageHandle) {
  for (LoadedImageRecord &Image : Images) {
    if (Image.InUse && Image.Handle == ImageHandle) {
      return &Image.Protocol;
    }
  }
  return nullptr;
}

EFI_STATUS DxeCore::StartImage(EFI_HANDLE ImageHandle, EFI_IMAGE_ENTRY_POINT Entry) {
  EFI_LOADED_IMAGE_PROTOCOL *Protocol = LoadedImage(ImageHandle);
  if (Protocol == nullptr || Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Entry(ImageHandle, &System);
  if (EFI_ERROR(Status)) {
    // An image that failed to start is unloaded without its Unload handler.
    UninstallProtocol(ImageHandle, gEfiLoadedImageProtocolGuid, Protocol);
    for (LoadedImageRecord &Image : Images) {
      if (&Image.Protocol == Protocol) {
        Image = {};
      }
    }
  }
  return Status;
}

EFI_STATUS DxeCore::UnloadImage(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Protocol = LoadedImage(ImageHandle);
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Protocol->Unload == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Protocol->Unload(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UninstallProtocol(ImageHandle, gEfiLoadedImageProtocolGuid, Protocol);
  for (LoadedImageRecord &Image : Images) {
    if (&Image.Protocol == Protocol) {
      Image = {};
    }
  }
  return EFI_SUCCESS;
}

}  // namespace dxe
