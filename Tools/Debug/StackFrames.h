// Where the caller's frame is, at every instruction of a function of the images.
//
// The images carry no unwind tables (nothing in firmware unwinds, and asking the compiler
// for them changes the code), so a debugger cannot find its way up the stack by itself.
// This follows each function's code from its entry: every push, pop and RSP adjustment,
// frame pointer set-up and tear-down, along every branch, and records for each instruction
// the canonical frame address (CFA: RSP before the call) and where the callee-saved
// registers were stored. Jump-table targets, which no branch names, inherit the frame of
// the indirect jump.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace keru::tools {

struct FrameRule {
  unsigned CfaRegister = 4;  // x86 register number: RSP (4) or RBP (5)
  std::int64_t CfaOffset = 8;
  std::map<unsigned, std::int64_t> Saved;  // x86 register -> offset from the CFA

  bool operator==(const FrameRule &) const = default;
};

struct FunctionFrames {
  std::uint64_t Start = 0;
  std::uint64_t End = 0;
  std::vector<std::pair<std::uint64_t, FrameRule>> Rows;  // by address, one per instruction
  std::string Problem;  // why the function could not be followed; then Rows is empty
};

// Follows the function whose code (from its entry to its end) is Code, placed at Start.
FunctionFrames AnalyzeFunction(std::span<const std::uint8_t> Code, std::uint64_t Start);

}  // namespace keru::tools
