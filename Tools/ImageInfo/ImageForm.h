// The form every KERU image must have: PE32+ for x86-64, subsystem EFI boot service driver,
// sections .text, .data and .reloc in this order and nothing else, 64-byte section and file
// alignment, relocatable at any address, and self-contained (no imports, no symbols).
#pragma once

#include "PeImage.h"

#include <string>
#include <vector>

namespace keru::tools {

inline constexpr std::uint32_t kRequiredAlignment = 64;

// One text per way in which the image departs from the form; empty when it has the form.
std::vector<std::string> FormProblems(const PeImage &Image);

}  // namespace keru::tools
