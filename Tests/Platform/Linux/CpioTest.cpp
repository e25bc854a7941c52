#include "Cpio.h"

#include <gtest/gtest.h>

namespace keru::linux_boot {
namespace {

// The 110-character header of the entry at Offset, as fields of 8 hexadecimal digits.
uint32_t Field(const std::string &Archive, size_t Offset, int Index) {
  return (uint32_t)std::stoul(Archive.substr(Offset + 6 + 8 * Index, 8), nullptr, 16);
}

TEST(CpioTest, ArchiveLaysOutHeadersNamesAndDataOnFourByteBoundaries) {
  const std::string Archive = CpioArchive({{"init", kCpioRegular | 0755, "#!/bin/sh\n"},
                                           {"dev/console", kCpioCharDevice | 0600, {}, 5, 1}});
  ASSERT_EQ(Archive.substr(0, 6), "070701");
  EXPECT_EQ(Field(Archive, 0, 0), 1u);                   // inode
  EXPECT_EQ(Field(Archive, 0, 1), kCpioRegular | 0755);  // mode
  EXPECT_EQ(Field(Archive, 0, 6), 10u);                  // file size
  EXPECT_EQ(Field(Archive, 0, 11), 5u);                  // name size with its NUL
  // Header 110 + name 5 = 115, padded to 116; the data follows, padded to 128.
  EXPECT_EQ(Archive.substr(110, 5), std::string("init\0", 5));
  EXPECT_EQ(Archive.substr(116, 10), "#!/bin/sh\n");
  const size_t Second = 128;
  ASSERT_EQ(Archive.substr(Second, 6), "070701");
  EXPECT_EQ(Field(Archive, Second, 0), 2u);
  EXPECT_EQ(Field(Archive, Second, 9), 5u);   // rdevmajor
  EXPECT_EQ(Field(Archive, Second, 10), 1u);  // rdevminor
  // The trailer ends the archive, and the whole archive is a multiple of 4 bytes.
  EXPECT_NE(Archive.find(std::string("TRAILER!!!\0", 11)), std::string::npos);
  EXPECT_EQ(Archive.size() % 4, 0u);
}

TEST(CpioTest, ParsesEveryKindAndRejectsMalformedLines) {
  struct Case {
    const char *Line;
    bool Valid;
    uint32_t Mode;
    bool ReadSource;
  };
  const Case Cases[] = {
      {"dir /bin 0755", true, kCpioDirectory | 0755, false},
      {"file /init 0755 /src/init", true, kCpioRegular | 0755, true},
      {"link /bin/sh busybox", true, kCpioSymlink | 0777, false},
      {"node /dev/console 0600 c 5 1", true, kCpioCharDevice | 0600, false},
      {"dir bin 0755", false, 0, false},              // relative path
      {"dir /bin 0789", false, 0, false},             // not octal
      {"file /init 0755", false, 0, false},           // no source
      {"node /dev/sda 0600 b 8 0", false, 0, false},  // block devices are not offered
      {"dir /bin 0755 extra", false, 0, false},
      {"pipe /fifo 0600", false, 0, false},
  };
  for (const Case &Each : Cases) {
    CpioEntry Entry;
    bool ReadSource = false;
    std::string Error;
    EXPECT_EQ(ParseCpioLine(Each.Line, &Entry, &ReadSource, &Error), Each.Valid) << Each.Line;
    if (Each.Valid) {
      EXPECT_EQ(Entry.Mode, Each.Mode) << Each.Line;
      EXPECT_EQ(ReadSource, Each.ReadSource) << Each.Line;
      EXPECT_EQ(Entry.Path[0] == '/', false) << Each.Line;
    } else {
      EXPECT_FALSE(Error.empty()) << Each.Line;
    }
  }
}

}  // namespace
}  // namespace keru::linux_boot
