// keru-initramfs LIST OUT: writes the newc archive that LIST describes (one entry a line, see
// Cpio.h; blank lines and lines starting with '#' are skipped) to OUT.
#include "Cpio.h"

#include <fstream>
#include <iostream>
#include <sstream>

// The whole list is parsed and its sources read before OUT is opened, so a malformed line or an
// unreadable source leaves an existing OUT untouched. Returns 2 on a usage error, 1 on any other
// reported failure.
int main(int Argc, char **Argv) {
  using namespace keru::linux_boot;
  if (Argc != 3) {
    std::cerr << "usage: keru-initramfs LIST OUT\n";
    return 2;
  }
  std::ifstream List(Argv[1]);
  if (!List) {
    std::cerr << "keru-initramfs: cannot read " << Argv[1] << "\n";
    return 1;
  }
  std::vector<CpioEntry> Entries;
  std::string Line;
  // Number also advances on skipped lines, so messages give the line's real position in LIST.
  for (int Number = 1; std::getline(List, Line); Number++) {
    if (Line.find_first_not_of(" \t") == std::string::npos || Line[0] == '#') {
      continue;
    }
    CpioEntry Entry;
    bool ReadSource = false;
    std::string Error;
    if (!ParseCpioLine(Line, &Entry, &ReadSource, &Error)) {
      std::cerr << Argv[1] << ":" << Number << ": " << Error << "\n";
      return 1;
    }
    if (ReadSource) {
      std::ifstream Source(Entry.Data, std::ios::binary);
      if (!Source) {
        std::cerr << Argv[1] << ":" << Number << ": cannot read " << Entry.Data << "\n";
        return 1;
      }
      // Data turns here from the source's path into its contents; an empty source gives an empty
      // string.
      std::ostringstream Bytes;
      Bytes << Source.rdbuf();
      Entry.Data = Bytes.str();
    }
    Entries.push_back(std::move(Entry));
  }
  const std::string Archive = CpioArchive(Entries);
  std::ofstream Out(Argv[2], std::ios::binary | std::ios::trunc);
  Out.write(Archive.data(), (std::streamsize)Archive.size());
  // Flushing brings out write errors still hidden by buffering; a failed open also ends up here.
  if (!Out.flush()) {
    std::cerr << "keru-initramfs: cannot write " << Argv[2] << "\n";
    return 1;
  }
  return 0;
}
