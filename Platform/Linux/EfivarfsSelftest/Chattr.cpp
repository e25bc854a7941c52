// chattr for the test platform's initramfs: sets or clears the immutable flag of files, the
// one attribute efivarfs has (it marks the variables it does not know immutable, so that a
// careless write cannot delete them). Built static: the initramfs has no C library.
//
//   chattr (+i|-i) FILE...
//
// Exit status 0 when every file was changed, 1 otherwise (each failure named), 2 on a usage
// error. e2fsprogs' chattr needs its libraries and busybox-static 1.35 has none.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool Change(const char *Path, bool Set) {
  const int File = open(Path, O_RDONLY | O_NONBLOCK);
  if (File < 0) {
    std::fprintf(stderr, "chattr: %s: %s\n", Path, std::strerror(errno));
    return false;
  }
  int Flags = 0;
  bool Done = ioctl(File, FS_IOC_GETFLAGS, &Flags) == 0;
  if (Done) {
    Flags = Set ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
    Done = ioctl(File, FS_IOC_SETFLAGS, &Flags) == 0;
  }
  if (!Done) {
    std::fprintf(stderr, "chattr: %s: %s\n", Path, std::strerror(errno));
  }
  close(File);
  return Done;
}

}  // namespace

int main(int Count, char **Arguments) {
  if (Count < 3 || (std::strcmp(Arguments[1], "+i") != 0 && std::strcmp(Arguments[1], "-i") != 0)) {
    std::fprintf(stderr, "usage: chattr +i|-i FILE...\n");
    return 2;
  }
  const bool Set = Arguments[1][0] == '+';
  bool Changed = true;
  for (int Index = 2; Index < Count; Index++) {
    Changed = Change(Arguments[Index], Set) && Changed;
  }
  return Changed ? 0 : 1;
}
