// statuslog: reads the bytes of a PEI HOB list (as a debugger or the test platform saves
// them) and prints what the status code services left in it: every MemoryLog ring, oldest
// record first and decoded, and every HandlerTable with its used slots.
#pragma once

#include "HandlerNames.h"

#include <Uefi/BaseTypes.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace statuslog {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitMalformed = 1;  // not a HOB list, or a HOB or record that is unsound
inline constexpr int kExitUsage = 2;      // bad arguments or an unreadable file

// Decodes Image and prints the report on Out, problems on Err (each line prefixed with
// Name). Whatever was sound before a structural problem is still printed. With Names, each
// handler's address is followed by its name.
int PrintStatusLog(const std::vector<UINT8> &Image, const std::string &Name, std::ostream &Out,
                   std::ostream &Err, const AddressNamer *Names = nullptr);

// The meaning of a status code type: "progress", "error (major)", "debug", ...
std::string DescribeType(UINT32 Type);
// Class, subclass and operation of a status code value, named where this system knows them
// (operation names depend on the kind of code, so the type is needed too).
std::string DescribeClass(UINT32 Value);
std::string DescribeSubclass(UINT32 Value);
std::string DescribeOperation(UINT32 Type, UINT32 Value);

// The most a dump may hold: a PEI HOB list is a few MiB at most.
inline constexpr std::size_t kMaxDumpBytes = 64u << 20;

// Reads the dump at Path into Image: a regular file of at most kMaxDumpBytes. Returns what is
// wrong with it (empty when it was read).
std::string ReadDump(const std::string &Path, std::vector<UINT8> &Image);

// The command line: statuslog [--images DIR] FILE.
int Main(int ArgumentCount, char **Arguments, std::ostream &Out, std::ostream &Err);

}  // namespace statuslog
