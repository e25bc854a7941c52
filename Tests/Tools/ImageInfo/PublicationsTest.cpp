// Finding PPI descriptors and known GUIDs in an image.
#include "PeFixture.h"

#include <Guids.h>
#include <Publications.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

using keru::test::PeFixture;
using namespace keru::tools;

// Relocation entry for the descriptor's GUID pointer at 0x248. Writing 0 over it turns DIR64 into
// ABSOLUTE padding, so the pointer keeps its value but is no longer relocated. The entry below
// does the same for the PPI pointer at 0x250.
constexpr std::size_t kGuidPointerReloc = PeFixture::kReloc + 10;
constexpr std::size_t kPpiPointerReloc = PeFixture::kReloc + 12;

// A parse failure is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value. The empty result then spares the caller from dereferencing a missing image.
Publications Find(const PeFixture &Fixture) {
  const ParseResult Parsed = ParsePeImage(Fixture.Bytes);
  EXPECT_TRUE(Parsed.Image) << Parsed.Error;
  return Parsed.Image ? FindPublications(*Parsed.Image) : Publications{};
}

// The result is dereferenced unchecked, so Text must be a well-formed GUID.
GuidBytes Known(const char *Text) {
  return *ParseGuid(Text);
}

TEST(PublicationsTest, FindsThePpiDescriptor) {
  const Publications Found = Find(PeFixture());
  ASSERT_EQ(Found.Ppis.size(), 1u);
  EXPECT_EQ(Found.Ppis[0].Rva, PeFixture::kData);
  EXPECT_EQ(Found.Ppis[0].Flags, 0x80000010u);
  EXPECT_EQ(Found.Ppis[0].Guid, Known("0065D394-9951-4144-82A3-0AFC8579C251"));
  EXPECT_EQ(Found.Ppis[0].GuidRva, PeFixture::kGuid);
  EXPECT_TRUE(Found.Ppis[0].HasInterface);
  EXPECT_TRUE(Found.Notifications.empty());
  EXPECT_TRUE(Found.Others.empty()) << "a published PPI's GUID is not listed again";
}

TEST(PublicationsTest, ASignalPpiHasNoInterface) {
  PeFixture Fixture;
  // Both writes are needed: clearing only the relocation would give the
  // InterfaceAddressNotRelocated case below, which must not count as a descriptor.
  Fixture.Put(PeFixture::kData + 16, 0, 8);
  Fixture.Put(kPpiPointerReloc, 0, 2);
  const Publications Found = Find(Fixture);
  ASSERT_EQ(Found.Ppis.size(), 1u);
  EXPECT_FALSE(Found.Ppis[0].HasInterface);
}

TEST(PublicationsTest, ANotifyDescriptorIsANotification) {
  PeFixture Fixture;
  // 0x20 marks a notify callback where the fixture has 0x10 for a PPI; the end-of-list bit
  // 0x80000000 stays set.
  Fixture.Put(PeFixture::kData, 0x80000020, 4);
  const Publications Found = Find(Fixture);
  EXPECT_TRUE(Found.Ppis.empty());
  ASSERT_EQ(Found.Notifications.size(), 1u);
  EXPECT_EQ(Found.Notifications[0].Guid, Known("0065D394-9951-4144-82A3-0AFC8579C251"));
}

struct NotADescriptor {
  const char *Case;
  std::function<void(PeFixture &)> Change;
};
void PrintTo(const NotADescriptor &Value, std::ostream *Out) {
  *Out << Value.Case;
}

class NotADescriptorTest : public ::testing::TestWithParam<NotADescriptor> {};

TEST_P(NotADescriptorTest, IsIgnored) {
  PeFixture Fixture;
  GetParam().Change(Fixture);
  const Publications Found = Find(Fixture);
  // Others is left out on purpose of this check: the GUID bytes at 0x1E0 are untouched, so the
  // search can still list them there.
  EXPECT_TRUE(Found.Ppis.empty());
  EXPECT_TRUE(Found.Notifications.empty());
}

// Each case breaks one property of a descriptor that is otherwise valid. 0x80000011 adds bit 0x01
// to a PPI, 0x30 is 0x10 and 0x20 together, and the padding is the four bytes between the flags
// and the GUID pointer. Offset 0x9000 lies past the image end at 0x2C0, and 0x1000 is below the
// image base, so subtracting the base would wrap.
INSTANTIATE_TEST_SUITE_P(
    Records, NotADescriptorTest,
    ::testing::Values(
        NotADescriptor{"GuidAddressNotRelocated",
                       [](PeFixture &F) { F.Put(kGuidPointerReloc, 0, 2); }},
        NotADescriptor{"InterfaceAddressNotRelocated",
                       [](PeFixture &F) { F.Put(kPpiPointerReloc, 0, 2); }},
        NotADescriptor{"UnknownFlag", [](PeFixture &F) { F.Put(PeFixture::kData, 0x80000011, 4); }},
        NotADescriptor{"PpiAndNotify", [](PeFixture &F) { F.Put(PeFixture::kData, 0x30, 4); }},
        NotADescriptor{"NoKindAtAll", [](PeFixture &F) { F.Put(PeFixture::kData, 0x80000000, 4); }},
        NotADescriptor{"PaddingInUse", [](PeFixture &F) { F.Put(PeFixture::kData + 4, 1, 4); }},
        NotADescriptor{
            "GuidOutsideImage",
            [](PeFixture &F) { F.Put(PeFixture::kData + 8, PeFixture::kImageBase + 0x9000, 8); }},
        NotADescriptor{"GuidBelowImageBase",
                       [](PeFixture &F) { F.Put(PeFixture::kData + 8, 0x1000, 8); }}),
    [](const auto &Info) { return std::string(Info.param.Case); });

TEST(PublicationsTest, SortsCarriedGuidsIntoInstalledProtocolsAndOthers) {
  PeFixture Fixture;
  const GuidBytes ConfigAccess = Known("330D4706-F2A0-4E4F-A369-B66FA8D54385");
  const GuidBytes Gop = Known("9042A9DE-23DC-4A38-96FB-7ADED080516A");
  // Fills 0x1C4 to 0x1D3, clear of the RET at 0x1C0 and the GUID at 0x1E0. The next copy, at
  // 0x260, starts behind the 24-byte descriptor.
  std::memcpy(&Fixture.Bytes[PeFixture::kText + 0x04], ConfigAccess.data(), 16);  // unaligned
  std::memcpy(&Fixture.Bytes[PeFixture::kData + 0x20], Gop.data(), 16);
  const Publications Found = Find(Fixture);
  ASSERT_EQ(Found.Protocols.size(), 1u);
  EXPECT_EQ(Found.Protocols[0].Guid, ConfigAccess);
  EXPECT_EQ(Found.Protocols[0].Rva, PeFixture::kText + 0x04);
  ASSERT_EQ(Found.Others.size(), 1u);
  EXPECT_STREQ(Found.Others[0].Known->Name, "EFI_GRAPHICS_OUTPUT_PROTOCOL");
}

// A section whose header claims nearly 4 GiB, or a size that wraps past the end of the
// address space: the search looks at the file's data only, and still finds what is there.
TEST(PublicationsTest, ASectionThatOverstatesItsSizeIsSearchedInItsFileData) {
  // .data starts at 0x240, so the first size ends at 0xFFFFF240, which still fits in 32 bits; the
  // second ends at 0x100000017, which wraps to 0x17.
  for (const std::uint32_t Claimed : {0xFFFFF000u, 0xFFFFFDD7u}) {
    char Trace[48];
    std::snprintf(Trace, sizeof(Trace), "a .data section of 0x%X bytes", Claimed);
    SCOPED_TRACE(Trace);
    PeFixture Fixture;
    // Only the virtual size changes; the raw size stays 0x40.
    Fixture.Put(PeFixture::SectionHeader(1) + 8, Claimed, 4);
    const Publications Found = Find(Fixture);
    // The oversized .data now also spans the relocation directory, which reads as zeros, so
    // no descriptor is recognised; the GUID in .text is still found by the search.
    EXPECT_TRUE(Found.Ppis.empty());
    // With no descriptor to claim it, the PPI's GUID now counts among the others, unlike in
    // FindsThePpiDescriptor.
    ASSERT_EQ(Found.Others.size(), 1u);
    EXPECT_EQ(Found.Others[0].Rva, PeFixture::kGuid);
  }
}

}  // namespace
