// The images of the run: staged files, where they were loaded, and how they are entered.
#pragma once

#include "Images/ImagePlacements.h"
#include "Images/PeLoader.h"
#include "Machine/Machine.h"

namespace keru::platform {

enum ImageId : UINTN { kRelayhub = 0, kTraillog = 1, kWakeboot = 2, kCfgpanel = 3 };

// The placements of ImagePlacements.h, as the core's own table in its memory.
extern const ImagePlacement kImagePlacements[kImageCount];

struct ImageRecord {
  const char *Name;
  bool Loaded;
  LoadedImage Image;
};

const char *ImageName(ImageId Id);
// Loads the staged file of Id at its load address (the core's choice) and reports how.
// Ends the scenario when the harness staged no file or the loader refuses it.
const ImageRecord &LoadStagedImage(ImageId Id);
const ImageRecord &Image(ImageId Id);
bool InImage(ImageId Id, UINT64 Address);

// "wakeboot+0x1F3", "core+0x2A0" or the bare address.
struct AddressText {
  char Text[48];
};
AddressText DescribeAddress(UINT64 Address);

// Calls an entry point of an image in the Microsoft convention and checks the crossing:
// callee-saved registers preserved, direction flag clear. Logs and counts a violation.
UINT64 CallImage(const char *What, const void *Function, UINT64 Arg1 = 0, UINT64 Arg2 = 0,
                 UINT64 Arg3 = 0, UINT64 Arg4 = 0);

}  // namespace keru::platform
