// The file gdb reads for an image: built from the image's debug twin, an ELF file with the
// twin's DWARF and symbols, and the frame information of every function (StackFrames.h),
// at the twin's addresses. Its .text and .data have no contents and the sizes of the image's
// sections; the debugger places them where the image's sections were loaded.
#pragma once

#include "PeImage.h"
#include "StackFrames.h"

#include <string>
#include <vector>

namespace keru::tools {

struct CodeFunction {
  std::string Name;
  std::uint64_t Start = 0;  // twin address (image base + RVA)
  std::uint64_t End = 0;
};

// The functions of the twin's code section, from its symbols and the direct calls between
// them, each up to the next.
std::vector<CodeFunction> FindFunctions(const PeImage &Twin);

struct DebugFile {
  std::vector<std::uint8_t> Elf;
  std::vector<CodeFunction> Functions;
  std::vector<FunctionFrames> Frames;  // in the order of Functions
};

// The names that gdb shows and looks up: the DWARF's own names. The Microsoft-decorated
// linkage names, which gdb cannot decode and would show and index instead, are turned into
// descriptions (the abbreviation's attribute code changes; the entries stay as they are).
void DropLinkageNames(std::vector<std::uint8_t> &Abbreviations);

// Twin must be Image's debug twin (TwinMismatch).
DebugFile BuildDebugFile(const PeImage &Image, const PeImage &Twin);

}  // namespace keru::tools
