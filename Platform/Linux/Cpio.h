// The "newc" cpio archive that Linux unpacks as its initial root file system (the kernel's
// initramfs format: ASCII headers "070701", names and data padded to 4 bytes, "TRAILER!!!").
// Entries are described, not taken from the file system, so that device nodes need no
// privileges and every owner, time and inode number is the same on every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keru::linux_boot {

struct CpioEntry {
  std::string Path;  // without the leading '/'
  uint32_t Mode;     // file type and permission bits, as in st_mode
  std::string Data;  // file contents, or the target of a symbolic link
  uint32_t DeviceMajor = 0;
  uint32_t DeviceMinor = 0;
};

inline constexpr uint32_t kCpioDirectory = 0040000;
inline constexpr uint32_t kCpioRegular = 0100000;
inline constexpr uint32_t kCpioSymlink = 0120000;
inline constexpr uint32_t kCpioCharDevice = 0020000;

// The archive of Entries in their order, with the trailer. Inode numbers count from 1.
std::string CpioArchive(const std::vector<CpioEntry> &Entries);

// Parses one line of an entry list; false with Error set when the line is malformed.
//   dir PATH MODE | file PATH MODE SOURCE | link PATH TARGET | node PATH MODE c MAJOR MINOR
// MODE is octal permissions; SOURCE is read by the caller (Entry.Data holds its path).
bool ParseCpioLine(const std::string &Line, CpioEntry *Entry, bool *ReadSource, std::string *Error);

}  // namespace keru::linux_boot
