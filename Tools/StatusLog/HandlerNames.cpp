#include "HandlerNames.h"

#include <PeImage.h>
#include <Platform/Core/Images/ImagePlacements.h>
#include <Symbols.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace statuslog {

namespace {

struct PlacedImage {
  std::string Name;
  UINT64 Base = 0;
  UINT64 End = 0;
  std::vector<std::pair<std::uint32_t, std::string>> Functions;  // by RVA, ascending
};

// The functions of Name's debug twin at their RVAs in the released image; none without a
// twin that matches the image.
std::vector<std::pair<std::uint32_t, std::string>> TwinFunctions(const std::string &ImageDir,
                                                                 const std::string &Name) {
  std::vector<std::pair<std::uint32_t, std::string>> Functions;
  const keru::tools::ParseResult Image = keru::tools::ReadPeFile(ImageDir + "/" + Name + ".efi");
  const keru::tools::ParseResult Twin =
      keru::tools::ReadPeFile(ImageDir + "/debug/" + Name + ".efi");
  if (!Image.Image || !Twin.Image ||
      !keru::tools::TwinMismatch(*Image.Image, *Twin.Image).empty()) {
    return Functions;
  }
  for (const keru::tools::Symbol &Sym : Twin.Image->Symbols) {
    if (!Sym.IsFunction()) {
      continue;
    }
    if (const auto Rva = keru::tools::ImageRva(*Image.Image, *Twin.Image, Sym)) {
      Functions.emplace_back(*Rva, keru::tools::PlainName(Sym.Name));
    }
  }
  std::sort(Functions.begin(), Functions.end());
  return Functions;
}

}  // namespace

AddressNamer ImageNamer(const std::string &ImageDir) {
  auto Images = std::make_shared<std::vector<PlacedImage>>();
  for (const auto &Place : keru::platform::kImagePlacementValues) {
    Images->push_back(
        {Place.Name, Place.LoadAddress, Place.SlotEnd, TwinFunctions(ImageDir, Place.Name)});
  }
  return [Images](UINT64 Address) -> std::string {
    for (const PlacedImage &Placed : *Images) {
      if (Address < Placed.Base || Address >= Placed.End) {
        continue;
      }
      const UINT64 Offset = Address - Placed.Base;
      char Where[64];
      std::snprintf(Where, sizeof(Where), "%s+0x%llX", Placed.Name.c_str(),
                    static_cast<unsigned long long>(Offset));
      // The last function that starts at or before the address holds it.
      const auto After =
          std::upper_bound(Placed.Functions.begin(), Placed.Functions.end(), Offset,
                           [](UINT64 Value, const std::pair<std::uint32_t, std::string> &Function) {
                             return Value < Function.first;
                           });
      if (After == Placed.Functions.begin()) {
        return std::string("(") + Where + ")";
      }
      return std::prev(After)->second + " (" + Where + ")";
    }
    return "";
  };
}

}  // namespace statuslog
