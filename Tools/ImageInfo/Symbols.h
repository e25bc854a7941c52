// Symbols of a debug twin, applied to its released image.
//
// A debug twin is linked from the same objects as its image, with DWARF and a symbol table.
// Its sections keep the order and the contents' offsets of the image, but the extra section
// headers of the debug information push them to other addresses. A twin symbol is therefore
// placed by its section and its offset inside that section.
#pragma once

#include "PeImage.h"

#include <optional>
#include <string>

namespace keru::tools {

// The qualified name inside a Microsoft C++ decorated name ("?RouterDispatch@@YA_K..." gives
// "RouterDispatch", "?mGopModes@?A0x1F@@3..." gives "`anonymous namespace'::mGopModes"); a
// template instance gives its name with "<...>", a string literal "string literal".
// Undecorated names come back unchanged; names it does not understand come back as they are.
std::string PlainName(const std::string &Decorated);

// Why Twin cannot be the debug twin of Image; empty when it can.
std::string TwinMismatch(const PeImage &Image, const PeImage &Twin);

// The address in Image of a section-relative twin symbol.
std::optional<std::uint32_t> ImageRva(const PeImage &Image, const PeImage &Twin, const Symbol &Sym);

// The twin symbol that starts at Rva of Image, preferring functions; nothing when none.
const Symbol *SymbolAt(const PeImage &Image, const PeImage &Twin, std::uint32_t Rva);

}  // namespace keru::tools
