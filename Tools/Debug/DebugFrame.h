// The frames of the analysed functions as a DWARF .debug_frame section (DWARF 4, section
// 6.4): one CIE for the x86-64 call convention, one FDE per function with a row wherever
// the frame changes. Addresses are absolute, 64 bits.
#pragma once

#include "StackFrames.h"

#include <cstdint>
#include <vector>

namespace keru::tools {

// DWARF register numbers of the x86-64 psABI.
unsigned DwarfRegister(unsigned X86Register);
inline constexpr unsigned kDwarfReturnAddress = 16;

std::vector<std::uint8_t> BuildDebugFrame(const std::vector<FunctionFrames> &Functions);

}  // namespace keru::tools
