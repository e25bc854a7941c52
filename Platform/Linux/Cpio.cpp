/*
 * Builds a newc archive in one growing string and parses the text lines that describe its entries.
 * Each entry is appended as header, name and data, with zero padding after the name and after the
 * data; a trailer record closes the archive. Padding is computed from the length of the whole
 * string, so the pieces must be appended in archive order, starting from an empty string.
 */
#include "Cpio.h"

#include <cstdio>
#include <sstream>

namespace keru::linux_boot {
namespace {

void Pad4(std::string &Out) {
  while (Out.size() % 4 != 0) {
    Out.push_back('\0');
  }
}

void AppendHeader(std::string &Out, uint32_t Inode, const CpioEntry &Entry,
                  const std::string &Name) {
  // The 6-character magic and 13 fields of 8 hex digits make 110 characters; the last byte takes
  // snprintf's NUL, which is not appended. The name's own NUL counts in namesize: "init" gives 110
  // + 5 = 115 bytes, padded to 116.
  char Header[111];
  const uint32_t Links = (Entry.Mode & 0170000) == kCpioDirectory ? 2 : 1;
  // magic, ino, mode, uid, gid, nlink, mtime, filesize, devmajor, devminor, rdevmajor,
  // rdevminor, namesize (with its NUL), check.
  std::snprintf(Header, sizeof(Header),
                "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", Inode, Entry.Mode, 0u,
                0u, Links, 0u, (uint32_t)Entry.Data.size(), 0u, 0u, Entry.DeviceMajor,
                Entry.DeviceMinor, (uint32_t)Name.size() + 1, 0u);
  Out.append(Header, 110);
  Out.append(Name);
  Out.push_back('\0');
  Pad4(Out);
}

}  // namespace

std::string CpioArchive(const std::vector<CpioEntry> &Entries) {
  std::string Out;
  uint32_t Inode = 1;
  for (const CpioEntry &Entry : Entries) {
    AppendHeader(Out, Inode++, Entry, Entry.Path);
    Out.append(Entry.Data);
    Pad4(Out);
  }
  AppendHeader(Out, 0, CpioEntry{"TRAILER!!!", 0, {}}, "TRAILER!!!");
  return Out;
}

// Error must be empty on entry: the file and node branches keep a message set by Permissions and
// add their own only when there is none. A failed parse can leave Entry partly filled.
bool ParseCpioLine(const std::string &Line, CpioEntry *Entry, bool *ReadSource,
                   std::string *Error) {
  std::istringstream Words(Line);
  std::string Kind, Path, Mode, Extra;
  Words >> Kind >> Path;
  *ReadSource = false;
  if (Path.empty() || Path[0] != '/' || Path.size() < 2) {
    *Error = "expected an absolute path after '" + Kind + "'";
    return false;
  }
  *Entry = CpioEntry{Path.substr(1), 0, {}};
  auto Permissions = [&](uint32_t Type) {
    // With only octal digits let through, stoul cannot throw, and four of them reach at most
    // 07777, below the file type bits.
    if (!(Words >> Mode) || Mode.find_first_not_of("01234567") != std::string::npos ||
        Mode.size() > 4) {
      *Error = "expected octal permissions for " + Path;
      return false;
    }
    Entry->Mode = Type | (uint32_t)std::stoul(Mode, nullptr, 8);
    return true;
  };
  if (Kind == "dir") {
    if (!Permissions(kCpioDirectory))
      return false;
  } else if (Kind == "file") {
    if (!Permissions(kCpioRegular) || !(Words >> Entry->Data)) {
      if (Error->empty())
        *Error = "expected a source file for " + Path;
      return false;
    }
    *ReadSource = true;
  } else if (Kind == "link") {
    Entry->Mode = kCpioSymlink | 0777;
    if (!(Words >> Entry->Data)) {
      *Error = "expected a link target for " + Path;
      return false;
    }
  } else if (Kind == "node") {
    std::string Type;
    if (!Permissions(kCpioCharDevice) ||
        !(Words >> Type >> Entry->DeviceMajor >> Entry->DeviceMinor) || Type != "c") {
      if (Error->empty())
        *Error = "expected 'c MAJOR MINOR' for " + Path;
      return false;
    }
  } else {
    *Error = "unknown entry kind '" + Kind + "'";
    return false;
  }
  if (Words >> Extra) {
    *Error = "unexpected '" + Extra + "' after the entry for " + Path;
    return false;
  }
  return true;
}

}  // namespace keru::linux_boot
