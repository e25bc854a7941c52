// The strings package, widened at start-up from the packed form that the image carries.
#include "Platform.h"

SettingsStringPackageBlob *UnpackStringPackage(SettingsStringPackageBlob *Blob) {
  const UINT8 *In = kPackedStringPackage.Bytes;
  auto *Out = reinterpret_cast<UINT8 *>(Blob);
  for (UINTN Index = 0; Index < kPackedStringHeadSize; ++Index) {
    *Out++ = *In++;
  }
  for (;;) {
    const UINT8 BlockType = *In++;
    *Out++ = BlockType;
    if (BlockType == EFI_HII_SIBT_END) {
      return Blob;
    }
    // Each character becomes its UCS-2 code unit, the terminator included.
    UINT8 Character;
    do {
      Character = *In++;
      *Out++ = Character;
      *Out++ = 0;
    } while (Character != 0);
  }
}
