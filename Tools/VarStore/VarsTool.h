// keru-vars: lists the UEFI variables in a variables file (the image of the test platform's
// variables flash) with the store's own figures, blanks one, or writes one holding a
// resolution choice. The file is read into a flash in memory and the store code runs over
// that, so listing never changes the file; writes go to a new file renamed over the old.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace keru::vars {

// Arguments without the program name. Returns the exit status: 0 done, 1 a file that is not
// a variables file or cannot be read or written, 2 a usage error.
int Run(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err);

}  // namespace keru::vars
