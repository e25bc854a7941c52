// Where the core loads each image, in ImageId order. The load addresses lie away from the
// images' preferred base and are on purpose not page-aligned (the images ask for 64-byte
// section alignment only), so that every absolute address in an image must come from a
// relocation. The debugger support (Tools/Debug/KeruGdb.py) reads the core's table
// kImagePlacements from its memory to place each image's symbols, and the status log reader
// (Tools/StatusLog) names the handlers of a dump with these values: name and layout are an
// interface.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

struct ImagePlacement {
  const char *Name;    // the image file's name without ".efi"
  UINT64 LoadAddress;  // image base as loaded
  UINT64 SlotEnd;      // first address past the room the image may fill
};

inline constexpr ImagePlacement kImagePlacementValues[] = {
    {"relayhub", 0x02001040, 0x02100000},
    {"traillog", 0x02102080, 0x02200000},
    {"wakeboot", 0x022030C0, 0x02300000},
    {"cfgpanel", 0x02300400, 0x02400000},
};

}  // namespace keru::platform
