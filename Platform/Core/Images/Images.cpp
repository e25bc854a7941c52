// Staged image files, their load addresses and the checked call into them.
#include "Images/Images.h"

#include "Machine/Console.h"

namespace keru::platform {

static_assert(sizeof(kImagePlacementValues) / sizeof(kImagePlacementValues[0]) == kImageCount);
constexpr ImagePlacement kImagePlacements[kImageCount] = {
    kImagePlacementValues[kRelayhub],
    kImagePlacementValues[kTraillog],
    kImagePlacementValues[kWakeboot],
    kImagePlacementValues[kCfgpanel],
};

namespace {

constinit ImageRecord mImages[kImageCount] = {{"relayhub", false, {}},
                                              {"traillog", false, {}},
                                              {"wakeboot", false, {}},
                                              {"cfgpanel", false, {}}};

}  // namespace

const char *ImageName(ImageId Id) {
  return kImagePlacements[Id].Name;
}

const ImageRecord &LoadStagedImage(ImageId Id) {
  const auto *Manifest = (const BootManifest *)kManifestAddress;
  const UINT32 FileSize = Manifest->ImageFileSize[Id];
  const UINT64 Staged = kStagingBase + Id * kStagingSlotSize;
  if (FileSize == 0 || FileSize > kStagingSlotSize) {
    Fatal("no %s image staged (file size %u in the boot manifest)", ImageName(Id), FileSize);
  }
  const ImagePlacement &Place = kImagePlacements[Id];
  LoadRequest Request{(const UINT8 *)Staged,
                      FileSize,
                      (UINT8 *)Place.LoadAddress,
                      Place.LoadAddress,
                      Place.SlotEnd - Place.LoadAddress,
                      kSubsystemEfiBootServiceDriver};
  LoadedImage Loaded = LoadPeImage(Request);
  if (Loaded.Status != LoadStatus::Loaded) {
    Fatal("%s refused by the loader: %s (found 0x%llX, expected 0x%llX)", ImageName(Id),
          DescribeLoadStatus(Loaded.Status), Loaded.Found, Loaded.Expected);
  }
  mImages[Id].Loaded = true;
  mImages[Id].Image = Loaded;
  Log("load %s: %u-byte file at 0x%llX -> 0x%llX..0x%llX (preferred base 0x%llX), %u sections, "
      "%u DIR64 relocations, entry %s+0x%llX\n",
      ImageName(Id), FileSize, Staged, Loaded.Base, Loaded.Base + Loaded.Size, Loaded.PreferredBase,
      Loaded.SectionCount, Loaded.RelocationsApplied, ImageName(Id), Loaded.Entry - Loaded.Base);
  return mImages[Id];
}

const ImageRecord &Image(ImageId Id) {
  return mImages[Id];
}

bool InImage(ImageId Id, UINT64 Address) {
  const ImageRecord &Record = mImages[Id];
  return Record.Loaded && Address >= Record.Image.Base &&
         Address < Record.Image.Base + Record.Image.Size;
}

AddressText DescribeAddress(UINT64 Address) {
  AddressText Result;
  for (UINTN Id = 0; Id < kImageCount; Id++) {
    if (InImage((ImageId)Id, Address)) {
      FormatInto(Result.Text, sizeof(Result.Text), "%s+0x%llX", ImageName((ImageId)Id),
                 Address - mImages[Id].Image.Base);
      return Result;
    }
  }
  if (Address >= (UINT64)__core_start && Address < (UINT64)__core_end) {
    FormatInto(Result.Text, sizeof(Result.Text), "core+0x%llX", Address - (UINT64)__core_start);
    return Result;
  }
  FormatInto(Result.Text, sizeof(Result.Text), "0x%llX", Address);
  return Result;
}

UINT64 CallImage(const char *What, const void *Function, UINT64 Arg1, UINT64 Arg2, UINT64 Arg3,
                 UINT64 Arg4) {
  MsAbiCheck Check{};
  UINT64 Result = CallMsAbi(Function, Arg1, Arg2, Arg3, Arg4, &Check);
  static constexpr const char *kRegisters[8] = {"RBX", "RBP", "RDI", "RSI",
                                                "R12", "R13", "R14", "R15"};
  for (UINTN Bit = 0; Bit < 8; Bit++) {
    if ((Check.Clobbered & (1ULL << Bit)) != 0) {
      Expect(false, "%s preserves %s (callee-saved in the Microsoft x64 convention)", What,
             kRegisters[Bit]);
    }
  }
  constexpr UINT64 kDirectionFlag = 1ULL << 10;
  if ((Check.Flags & kDirectionFlag) != 0) {
    Expect(false, "%s returns with the direction flag clear", What);
  }
  return Result;
}

}  // namespace keru::platform
