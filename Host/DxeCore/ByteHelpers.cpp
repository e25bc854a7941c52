// Byte helpers shared by the DXE double's parts (no C library in the freestanding reuse).
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

// Copies, clears, compares and measures raw memory with plain loops that keep no state between
// calls. Pointers and lengths are taken as given, and the two text lengths rely on a terminating
// zero; the device path walk is the one that checks against a limit.
void CopyBytes(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    for (UINTN Index = 0; Index < Length; ++Index) {
      To[Index] = From[Index];
    }
  } else {
    // A destination above the source is filled from the end, so overlapping bytes are read before
    // they are overwritten: moving 4 bytes from offset 0 to offset 2 writes offsets 5, 4, 3, 2.
    for (UINTN Index = Length; Index > 0; --Index) {
      To[Index - 1] = From[Index - 1];
    }
  }
}

void ZeroBytes(void *Buffer, UINTN Length) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) {
    Bytes[Index] = 0;
  }
}

BOOLEAN SameBytes(const void *First, const void *Second, UINTN Length) {
  const auto *A = static_cast<const UINT8 *>(First);
  const auto *B = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return SameBytes(&First, &Second, sizeof(EFI_GUID));
}

UINTN Utf16Length(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

UINTN AsciiTextLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

UINTN DevicePathSize(const void *DevicePath, UINTN Limit) {
  const auto *Bytes = static_cast<const UINT8 *>(DevicePath);
  UINTN Offset = 0;
  for (;;) {
    // Offset never passes Limit, because longer nodes are refused below, so this unsigned
    // subtraction cannot wrap.
    if (Limit - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    const UINT16 Length = static_cast<UINT16>(Bytes[Offset + 2] | (Bytes[Offset + 3] << 8));
    // A node length counts its own 4-byte header. Accepting 0 would keep the walk on the same node
    // forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return 0;
    }
    const BOOLEAN End = Bytes[Offset] == END_DEVICE_PATH_TYPE &&
                        Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Offset += Length;
    // The end node is counted too: a 6-byte node and a 4-byte end node give 10.
    if (End) {
      return Offset;
    }
  }
}

}  // namespace dxe
