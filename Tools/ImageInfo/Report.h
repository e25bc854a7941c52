// The description of one image that `keru info` prints.
#pragma once

#include "PeImage.h"

#include <string>

namespace keru::tools {

struct TwinState {
  const PeImage *Twin = nullptr;  // a matching debug twin, if there is one
  std::string Note;               // why there is none (shown beside the entry point)
};

struct Report {
  std::string Text;
  bool HasRequiredForm = false;
};

Report DescribeImage(const std::string &Name, const PeImage &Image, const TwinState &Twin);

}  // namespace keru::tools
