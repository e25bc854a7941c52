// The images of the run: staged files, where they were loaded, and how they are entered.
#pragma once

#include "Images/PeLoader.h"
#include "Machine/Machine.h"

namespace keru::platform {

enum ImageId : UINTN { kRelayhub = 0, kTraillog = 1, kWakeboot = 2, kCfgpanel = 3 };

// Where the core loads each image, in ImageId order. The load addresses lie away from the
// images' preferred base and are on purpose not page-aligned (the images ask for 64-byte
// section alignment only), so that every absolute address in an image must come from a
// relocation. The debugger support (Tools/Debug/KeruGdb.py) reads this table from the core's
// memory to place each image's symbols: its name and layout are an interface.
struct ImagePlacement {
  const char *Name;    // the image file's name without ".efi"
  UINT64 LoadAddress;  // image base as loaded
  UINT64 SlotEnd;      // first address past the room the image may fill
};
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
