// Names for the handler addresses of a dump taken on the test platform: the image whose
// load placement (Platform/Core/Images/ImagePlacements.h) holds the address, with its offset
// there, and the function of the image's debug twin that holds it.
#pragma once

#include <Uefi/BaseTypes.h>

#include <functional>
#include <string>

namespace statuslog {

// "MemoryLogHandler (traillog+0x356)" for an address; empty for one outside every image.
using AddressNamer = std::function<std::string(UINT64)>;

// The namer for the images in ImageDir (NAME.efi, twins in ImageDir/debug/NAME.efi); an
// image without a twin still gives "(NAME+0xOFFSET)".
AddressNamer ImageNamer(const std::string &ImageDir);

}  // namespace statuslog
