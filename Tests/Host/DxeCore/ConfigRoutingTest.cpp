// The DXE double's configuration string conversions, the contract every driver test relies on.
#include <Host/Testing/DxeTest.h>

#include <cstring>

namespace {

using keru::test::DxeTest;
using keru::test::Narrow;
using keru::test::Utf16;

// GUID 00112233-4455-6677-8899-aabbccddeeff, name "Ab", path: one end node.
const std::string kHeader = "GUID=33221100554477668899aabbccddeeff&NAME=00410062&PATH=7fff0400";

class ConfigRoutingTest : public DxeTest {
 protected:
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() { return Core().HiiConfigRouting(); }

  struct Answer {
    EFI_STATUS Status;
    std::string Config;
    INTN Progress;  // characters into the request; -1 when null
  };

  // Runs one BlockToConfig call and turns its raw outputs into plain values for comparison.
  // Progress is converted to an index while Text is still alive, because the pointer refers into
  // that local buffer.
  Answer ToConfig(const std::string &Request, const std::vector<UINT8> &Block) {
    std::u16string Text = Utf16(Request);
    EFI_STRING Config = nullptr;
    // Starts as a value that is neither null nor inside Text, so an output the service left
    // unwritten cannot pass for one it set to null.
    EFI_STRING Progress = reinterpret_cast<EFI_STRING>(1);
    Answer Result;
    Result.Status = Routing()->BlockToConfig(Routing(), Text.data(), Block.data(), Block.size(),
                                             &Config, &Progress);
    Result.Config = Config == nullptr ? "" : Narrow(Config);
    Result.Progress = Progress == nullptr ? -1 : Progress - Text.data();
    // The caller owns the returned string and must give it back to the pool; the tests'
    // LivePoolBuffers checks rely on this.
    if (Config != nullptr) {
      EXPECT_EQ(Core().BootServices()->FreePool(Config), EFI_SUCCESS);
    }
    return Result;
  }
};

TEST_F(ConfigRoutingTest, BlockToConfigSpellsEachFieldLastByteFirst) {
  const std::vector<UINT8> Block = {0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0xAB, 0xCD};
  // Fields may come in any order, and the answer repeats each offset and width as the request
  // spelled it. Offset 4, width 2 covers bytes 58 02, which read last byte first give 0258. Byte 6
  // (0xAB) is not requested and must not appear.
  const std::string Request = kHeader + "&OFFSET=4&WIDTH=2&OFFSET=0000&WIDTH=0004&OFFSET=7&WIDTH=1";
  const Answer Result = ToConfig(Request, Block);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Config, kHeader +
                               "&OFFSET=4&WIDTH=2&VALUE=0258&OFFSET=0000&WIDTH=0004&VALUE=00000320"
                               "&OFFSET=7&WIDTH=1&VALUE=cd");
  // On success Progress points at the request's terminator, so its index equals the length.
  EXPECT_EQ(Result.Progress, static_cast<INTN>(Request.size()));
  // A header alone asks for nothing.
  EXPECT_EQ(ToConfig(kHeader, Block).Config, kHeader);
  EXPECT_EQ(Core().LivePoolBuffers(), 0u);
}

TEST_F(ConfigRoutingTest, BlockToConfigRefusesMalformedRequests) {
  struct Case {
    const char *Why;
    std::string Request;
    EFI_STATUS Status;
    INTN Progress;
  };
  // A bad header reports index 0. A bad element reports the '&' that starts it:
  // "&OFFSET=0&WIDTH=1" has 17 characters, so a fault in the second element gives AfterHeader +
  // 17.
  const INTN AfterHeader = static_cast<INTN>(kHeader.size());
  const Case Cases[] = {
      {"no GUID", "NAME=00410062&PATH=7fff0400", EFI_INVALID_PARAMETER, 0},
      {"short GUID", "GUID=3322&NAME=00410062&PATH=7fff0400", EFI_INVALID_PARAMETER, 0},
      {"odd name", "GUID=33221100554477668899aabbccddeeff&NAME=004&PATH=7fff0400",
       EFI_INVALID_PARAMETER, 0},
      {"no path", "GUID=33221100554477668899aabbccddeeff&NAME=0041", EFI_INVALID_PARAMETER, 0},
      {"junk after the path", kHeader + "zz", EFI_INVALID_PARAMETER, 0},
      {"not a block name", kHeader + "&LABEL=1", EFI_INVALID_PARAMETER, AfterHeader},
      {"offset without width", kHeader + "&OFFSET=0", EFI_INVALID_PARAMETER, AfterHeader},
      {"second element bad", kHeader + "&OFFSET=0&WIDTH=1&OFFSET=x&WIDTH=1", EFI_INVALID_PARAMETER,
       AfterHeader + 17},
      {"width zero", kHeader + "&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, AfterHeader},
      {"number too long", kHeader + "&OFFSET=00000000000000001&WIDTH=1", EFI_INVALID_PARAMETER,
       AfterHeader},
      {"past the block", kHeader + "&OFFSET=6&WIDTH=4", EFI_DEVICE_ERROR, -2},
      {"offset overflowing", kHeader + "&OFFSET=ffffffffffffffff&WIDTH=2", EFI_DEVICE_ERROR, -2},
  };
  // Eight bytes make offset 6, width 4 end at 10, past the block. The offset ffffffffffffffff plus
  // 2 wraps round to 1, so comparing the plain sum with the size would accept it.
  const std::vector<UINT8> Block(8, 0x11);
  for (const Case &Entry : Cases) {
    const Answer Result = ToConfig(Entry.Request, Block);
    EXPECT_EQ(Result.Status, Entry.Status) << Entry.Why;
    // -2 marks cases whose Progress is not checked; -1 was not free for this, as Answer uses it
    // for null.
    if (Entry.Progress != -2) {
      EXPECT_EQ(Result.Progress, Entry.Progress) << Entry.Why;
    }
    EXPECT_EQ(Result.Config, "") << Entry.Why;
  }
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(
      Routing()->BlockToConfig(Routing(), nullptr, Block.data(), Block.size(), &Config, &Progress),
      EFI_INVALID_PARAMETER);
  // No refused request may leave a string allocated.
  EXPECT_EQ(Core().LivePoolBuffers(), 0u);
}

TEST_F(ConfigRoutingTest, ConfigToBlockStoresEveryFieldAndReportsTheSizeNeeded) {
  // The 0xEE fill makes a byte that no field wrote stand out in the comparison.
  std::vector<UINT8> Block(8, 0xEE);
  std::u16string Text = Utf16(
      kHeader +
      "&OFFSET=0&WIDTH=4&VALUE=00000320&OFFSET=4&WIDTH=4&VALUE=258&OFFSET=0007&WIDTH=1&VALUE=Cd");
  UINTN Size = Block.size();
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing()->ConfigToBlock(Routing(), Text.data(), Block.data(), &Size, &Progress),
            EFI_SUCCESS);
  // VALUE=258 is shorter than its width of 4, so it is zero-extended to 58 02 00 00. The last
  // field then overwrites byte 7 with CD, which shows that fields are stored in request order and
  // that digits may be upper case.
  EXPECT_EQ(Block, (std::vector<UINT8>{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0xCD}));
  EXPECT_EQ(Progress, Text.data() + Text.size());

  // A field beyond the block: the others are stored, the size needed is reported.
  Text = Utf16(kHeader + "&OFFSET=0&WIDTH=1&VALUE=7f&OFFSET=8&WIDTH=4&VALUE=1");
  // Size is input and output, so it is set again before each call. Here it comes back as 12, the
  // end of the field at offset 8 with width 4.
  Size = Block.size();
  EXPECT_EQ(Routing()->ConfigToBlock(Routing(), Text.data(), Block.data(), &Size, &Progress),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 12u);
  EXPECT_EQ(Block[0], 0x7F);

  struct {
    const char *Why;
    std::string Text;
    INTN Progress;
  } const Malformed[] = {
      {"header", "GUID=00&NAME=&PATH=7fff0400&OFFSET=0&WIDTH=1&VALUE=1", 0},
      {"value missing", kHeader + "&OFFSET=0&WIDTH=1", static_cast<INTN>(kHeader.size())},
      {"value longer than the width", kHeader + "&OFFSET=0&WIDTH=1&VALUE=123",
       static_cast<INTN>(kHeader.size())},
      {"value not hexadecimal", kHeader + "&OFFSET=0&WIDTH=1&VALUE=g1",
       static_cast<INTN>(kHeader.size())},
      {"trailing junk", kHeader + "&OFFSET=0&WIDTH=1&VALUE=11&",
       static_cast<INTN>(kHeader.size() + 26)},
  };
  for (const auto &Case : Malformed) {
    std::u16string Bad = Utf16(Case.Text);
    Size = Block.size();
    EXPECT_EQ(Routing()->ConfigToBlock(Routing(), Bad.data(), Block.data(), &Size, &Progress),
              EFI_INVALID_PARAMETER)
        << Case.Why;
    // The trailing '&' case stops after one complete element: "&OFFSET=0&WIDTH=1&VALUE=11" is 26
    // characters, so Progress points at the lone '&'.
    EXPECT_EQ(Progress - Bad.data(), Case.Progress) << Case.Why;
  }
}

}  // namespace
