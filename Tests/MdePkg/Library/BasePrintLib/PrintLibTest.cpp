// The formatter: directives, conversions, buffer limits and constraint checks.
#include <Host/Testing/CaseNames.h>
#include <Host/Testing/MachineTest.h>
#include <Library/PrintLib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using keru::test::AssertionLine;
using keru::test::MachineTest;

// Argument slots are plain UINT64 values, so a text, GUID or time goes in as its address. The
// tables are built before the tests run, so what is passed here needs static storage, as the
// literals and file-scope constants have.
UINT64 Ptr(const void *Pointer) {
  return reinterpret_cast<UINT64>(Pointer);
}

// Four argument slots; directives that need fewer leave the rest unread.
std::string Format(const char *Fmt, UINT64 A = 0, UINT64 B = 0, UINT64 C = 0, UINT64 D = 0) {
  // Output is cut at 127 characters, so an expected text of the table has to stay below that.
  CHAR8 Buffer[128];
  std::memset(Buffer, 0x5A, sizeof(Buffer));
  UINTN Count = FormatAscii(Buffer, sizeof(Buffer), Fmt, A, B, C, D);
  // The returned count leaves out the terminator, which must stand right after the last character.
  // The 0x5A fill makes a missing terminator show.
  EXPECT_EQ(Buffer[Count], 0) << Fmt;
  return std::string(Buffer, Count);
}

// The middle units test narrowing: ASCII output keeps the low byte of each, so 0x263A leaves as
// 0x3A, while UTF-16 output keeps the whole unit.
const CHAR16 kUtf16Text[] = {0x0041, 0x00E9, 0x263A, 0x0042, 0};
// The first three fields are stored low byte first, so 1C C5 35 72 prints as 7235C51C and 80 0C as
// 0C80. The last eight bytes print in stored order.
const UINT8 kPlatformConfigGuid[16] = {0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C,
                                       0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1};
// The fields run year, month, day, hour, minute, but %t prints the month first and fills to two
// digits: 03/07/2016, two blanks, 09:05.
const EFI_TIME kTime = {2016, 3, 7, 9, 5, 0, 0, 0, 0, 0, 0};

// An argument left out of the braces is zero, so a case that gives one value for two directives
// prints 0 or a null text for the second.
struct DirectiveCase {
  const char *Format;
  UINT64 Arguments[2];
  std::string Expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the format as the parameter.
// Without it the report would hold the raw bytes of the struct.
void PrintTo(const DirectiveCase &Case, std::ostream *Out) {
  *Out << '"' << Case.Format << '"';
}

class FormatterTest : public MachineTest, public ::testing::WithParamInterface<DirectiveCase> {};

class FormatterLimitTest : public MachineTest {};

TEST_P(FormatterTest, Directive) {
  const DirectiveCase &Case = GetParam();
  // Format checks the terminator too, so each case covers both the text and the count: a wrong
  // count gives a string of the wrong length here.
  EXPECT_EQ(Format(Case.Format, Case.Arguments[0], Case.Arguments[1]), Case.Expected)
      << "format: " << Case.Format;
}

// The top bit marks a status as an error, and the low bits select its name: kError | 14 reads "Not
// Found", while 5 without the bit is a warning.
constexpr UINT64 kError = 0x8000000000000000ULL;

INSTANTIATE_TEST_SUITE_P(
    Directives, FormatterTest,
    ::testing::Values(
        DirectiveCase{"%d", {0}, "0"}, DirectiveCase{"%.0d", {0}, ""},
        DirectiveCase{"%5.0d", {0}, "     "},
        DirectiveCase{"%05d", {static_cast<UINT64>(-42)}, "-0042"},
        DirectiveCase{"%5d", {static_cast<UINT64>(-42)}, "  -42"},
        DirectiveCase{"%-5d|", {static_cast<UINT64>(-42)}, "-42  |"},
        DirectiveCase{"%,d", {1000000}, "1,000,000"},
        DirectiveCase{"%,d", {static_cast<UINT64>(-1024)}, "-1,024"},
        DirectiveCase{"%,08d", {1024}, "   1,024"}, DirectiveCase{"%,d", {999}, "999"},
        DirectiveCase{"%,Ld", {0x8000000000000000ULL}, "-9,223,372,036,854,775,808"},
        DirectiveCase{"%,x", {0x1234567}, "1234567"},
        DirectiveCase{"%,a", {Ptr("abcdefg")}, "abcdefg"},
        DirectiveCase{"%Ld", {0x8000000000000000ULL}, "-9223372036854775808"},
        DirectiveCase{"%+d", {5}, "+5"}, DirectiveCase{"% d", {5}, " 5"},
        DirectiveCase{"%+ d", {5}, "+5"}, DirectiveCase{"%+u", {5}, "5"},
        DirectiveCase{"%u", {static_cast<UINT64>(-1)}, "4294967295"},
        DirectiveCase{"%Lu", {static_cast<UINT64>(-1)}, "18446744073709551615"},
        DirectiveCase{"%+x", {255}, "+FF"}, DirectiveCase{"%x", {0xFFFFFFFFULL}, "FFFFFFFF"},
        DirectiveCase{"%x", {static_cast<UINT64>(-1)}, "FFFFFFFF"},
        DirectiveCase{"%Lx", {static_cast<UINT64>(-1)}, "FFFFFFFFFFFFFFFF"},
        DirectiveCase{"%lx", {0xabcdef}, "ABCDEF"}, DirectiveCase{"%d", {0x100000005ULL}, "5"},
        DirectiveCase{"%Ld", {0x100000005ULL}, "4294967301"}, DirectiveCase{"%p", {0x1000}, "1000"},
        DirectiveCase{"%016p", {0x1000}, "0000000000001000"},
        DirectiveCase{"% +p", {0x1000}, "1000"}, DirectiveCase{"%X", {0x1F}, "1F"},
        DirectiveCase{"%8X", {0x1F}, "0000001F"}, DirectiveCase{"%08x", {0x1F}, "0000001F"},
        DirectiveCase{"%-08x|", {0x1F}, "1F      |"}, DirectiveCase{"%8.4x", {0x1F}, "    001F"},
        DirectiveCase{"%*d", {6, 42}, "    42"}, DirectiveCase{"%.*d", {4, 7}, "0007"},
        DirectiveCase{"%5.3d", {7}, "  007"}, DirectiveCase{"%a", {0}, "<null string>"},
        DirectiveCase{"%s", {0}, "<null string>"}, DirectiveCase{"%.3a", {Ptr("abcdef")}, "abc"},
        DirectiveCase{"%.10a", {Ptr("abc")}, "       abc"},
        DirectiveCase{"%-6a|", {Ptr("ab")}, "ab    |"},
        DirectiveCase{"%6a|", {Ptr("ab")}, "    ab|"}, DirectiveCase{"%c", {0x41}, "A"},
        DirectiveCase{"%c", {0}, " "}, DirectiveCase{"%c", {0x10041}, "A"},
        DirectiveCase{"%s", {Ptr(kUtf16Text)}, "\x41\xE9\x3A\x42"},
        DirectiveCase{"%g", {Ptr(kPlatformConfigGuid)}, "7235C51C-0C80-4CAB-87AC-3B084A6304B1"},
        DirectiveCase{"%g", {Ptr(kPlatformConfigGuid + 0)}, "7235C51C-0C80-4CAB-87AC-3B084A6304B1"},
        DirectiveCase{"%g", {0}, "<null guid>"},
        DirectiveCase{"%t", {Ptr(&kTime)}, "03/07/2016  09:05"},
        DirectiveCase{"%t", {0}, "<null time>"}, DirectiveCase{"%r", {0}, "Success"},
        DirectiveCase{"%r", {5}, "Warning Stale Data"},
        DirectiveCase{"%r", {kError | 1}, "Load Error"},
        DirectiveCase{"%r", {kError | 14}, "Not Found"},
        DirectiveCase{"%r", {kError | 29}, "Reserved (29)"},
        DirectiveCase{"%r", {kError | 33}, "Compromised Data"},
        DirectiveCase{"%r", {6}, "00000006"}, DirectiveCase{"%r", {kError}, "00000000"},
        DirectiveCase{"%r", {kError | 34}, "00000022"},
        DirectiveCase{"%r", {kError | (1ULL << 61) | 2}, "00000002"},
        DirectiveCase{"%r", {0xA000000000000002ULL}, "00000002"},
        // The argument after a status read as a name, and after one printed as a number.
        DirectiveCase{"%r %x", {kError | 14, 0}, "Not Found 0"},
        DirectiveCase{"%r%x", {6, 0xAB}, "00000006AB"},
        DirectiveCase{"%12r|", {0}, "     Success|"}, DirectiveCase{"%.3r", {0}, "Suc"},
        DirectiveCase{"%%", {0}, "%"}, DirectiveCase{"%q", {0}, "q"},
        DirectiveCase{"%5q", {0}, "    q"}, DirectiveCase{"%-3%|", {0}, "%  |"},
        DirectiveCase{"ab%", {0}, "ab"}, DirectiveCase{"ab%5", {0}, "ab     "},
        DirectiveCase{"a\nb", {0}, "a\r\nb"}, DirectiveCase{"a\n\rb", {0}, "a\r\nb"},
        DirectiveCase{"a\r\nb", {0}, "a\r\nb"}, DirectiveCase{"a\rb", {0}, "a\rb"},
        DirectiveCase{"a%\nb", {0}, "a\r\nb"}, DirectiveCase{"a%.1\n\rb", {0}, "a\rb"},
        DirectiveCase{"%Ldx%Ld", {1024, 768}, "1024x768"},
        // Literal runs longer than eight characters, with a directive, a line break, a tab
        // and bytes above 0x7F at every position of an eight-character step.
        DirectiveCase{
            "0123456789abcdef%%ghijklmnopqrstuv", {0}, "0123456789abcdef%ghijklmnopqrstuv"},
        DirectiveCase{
            "01234567\n89abcde\r\nfghijklmn\rop", {0}, "01234567\r\n89abcde\r\nfghijklmn\rop"},
        DirectiveCase{"\t1234567\t89abcdef\tghijklmnop%d", {5}, "\t1234567\t89abcdef\tghijklmnop5"},
        DirectiveCase{"\x80\xFF\x8A\x8D\xA5 bcdefgh%c", {0x41}, "\x80\xFF\x8A\x8D\xA5 bcdefghA"},
        // The character that ends a run at each position of an eight-character step.
        DirectiveCase{"a%d567890", {4}, "a4567890"}, DirectiveCase{"ab%d5678", {4}, "ab45678"},
        DirectiveCase{"abc\rdefgh", {0}, "abc\rdefgh"},
        DirectiveCase{"abcde%%xyz", {0}, "abcde%xyz"},
        DirectiveCase{"abcdef\n\rgh", {0}, "abcdef\r\ngh"},
        DirectiveCase{"abcdefg\nhi", {0}, "abcdefg\r\nhi"},
        DirectiveCase{"abcdefg", {0}, "abcdefg"},
        // Text bodies around the eight-character step: the terminator or the precision falls
        // at its first, last and every other position.
        DirectiveCase{"%a|", {Ptr("abcdefg")}, "abcdefg|"},
        DirectiveCase{"%a|", {Ptr("abcdefgh")}, "abcdefgh|"},
        DirectiveCase{"%a|", {Ptr("abcdefghi")}, "abcdefghi|"},
        DirectiveCase{"%a|", {Ptr("abcdefghijklmnop")}, "abcdefghijklmnop|"},
        DirectiveCase{"%.8a|", {Ptr("abcdefghijklmnop")}, "abcdefgh|"},
        DirectiveCase{"%.9a|", {Ptr("abcdefghijklmnop")}, "abcdefghi|"},
        DirectiveCase{"%12.10a|", {Ptr("abcdefghijklmnop")}, "  abcdefghij|"},
        DirectiveCase{"%-12a|", {Ptr("abcdefghi")}, "abcdefghi   |"}),
    // Named after the format; a format that comes again, after what it gives as well.
    [](const auto &Info) {
      static keru::test::CaseNames Names;
      const std::string Format = keru::test::TextName(Info.param.Format);
      return Names.Take({Format, Format + "_" + keru::test::TextName(Info.param.Expected)});
    });

// One output cut by the buffer size: the characters that fit, then the terminator, and the
// bytes behind the buffer left alone.
struct BufferLimitCase {
  const char *Why;
  UINTN Size;
  const char *Format;
  UINT64 Argument;
  std::string Written;  // without the terminator; empty with Size 0: nothing at all
};

TEST_F(FormatterLimitTest, FormatterBufferLimits) {
  const BufferLimitCase Cases[] = {
      {"room for the terminator only", 1, "abc", 0, ""},
      {"no room at all", 0, "abc", 0, ""},
      {"a literal cut", 8, "0123456789", 0, "0123456"},
      {"the cut inside a directive's padding", 6, "ab%5d", 1, "ab   "},
      // Inside a literal run and inside a text body longer than eight characters.
      {"inside a long literal run", 12, "abcdefghijklmnopqrstuvwxyz", 0, "abcdefghijk"},
      {"at the end of an eight-character step", 9, "abcdefghij", 0, "abcdefgh"},
      {"in the literal after a directive", 9, "abcde%dxyz", 1, "abcde1xy"},
      {"inside a long text body", 10, "ab%a", Ptr("cdefghijklmnopqrstuvwxyz"), "abcdefghi"},
      // A CR LF pair that does not fit is cut after its CR.
      {"between CR and LF", 3, "a\nb", 0, "a\r"},
  };
  for (const BufferLimitCase &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Why) + ": \"" + Case.Format + "\" into " +
                 std::to_string(Case.Size) + " bytes");
    CHAR8 Buffer[16];
    std::memset(Buffer, 0x5A, sizeof(Buffer));
    EXPECT_EQ(FormatAscii(Buffer, Case.Size, Case.Format, Case.Argument), Case.Written.size());
    if (Case.Size == 0) {
      EXPECT_EQ(Buffer[0], 0x5A) << "nothing written";
      continue;
    }
    EXPECT_EQ(std::string(Buffer, Case.Written.size()), Case.Written);
    EXPECT_EQ(Buffer[Case.Written.size()], 0) << "the terminator";
    EXPECT_EQ(Buffer[Case.Size], 0x5A) << "the byte behind the buffer";
  }
}

// The size is given in bytes but the result is in characters, so the two differ by a factor of two
// here.
TEST_F(FormatterLimitTest, FormatUtf16WidensAndCountsCharacters) {
  alignas(2) CHAR16 Buffer[16];
  std::memset(Buffer, 0x5A, sizeof(Buffer));
  EXPECT_EQ(FormatUtf16(Buffer, 32, "%Ldx%Ld", 1024ULL, 768ULL), 8u);
  EXPECT_EQ(std::u16string(Buffer), u"1024x768");

  // 32 bytes hold 15 characters and the terminator.
  EXPECT_EQ(FormatUtf16(Buffer, 32, "%a", "0123456789ABCDEFGHIJ"), 15u);
  EXPECT_EQ(std::u16string(Buffer), u"0123456789ABCDE");

  // The units 0x00E9 and 0x263A come through whole, unlike in the ASCII case for the same text.
  EXPECT_EQ(FormatUtf16(Buffer, 32, "%s", kUtf16Text), 4u);
  EXPECT_EQ(std::u16string(Buffer), std::u16string(kUtf16Text));

  // Literal text is widened character by character, and cut like any other.
  EXPECT_EQ(FormatUtf16(Buffer, 32, "ab\ncdefghijklmnopqrstuvwxyz"), 15u);
  // The line feed grows to CR LF before the cut: two letters, the pair and the eleven letters c to
  // m make 15.
  EXPECT_EQ(std::u16string(Buffer), u"ab\r\ncdefghijklm");
}

TEST_F(FormatterLimitTest, FormatUtf16RefusesOddBuffer) {
  // The alignment makes Storage + 1 odd for certain, and 40 bytes leave room for the 32 that start
  // there.
  alignas(2) UINT8 Storage[40];
  auto *Odd = reinterpret_cast<CHAR16 *>(Storage + 1);
  EXPECT_ASSERTION(FormatUtf16(Odd, 32, "Unset"), "MdePkg/Library/BasePrintLib/PrintLib",
                   "(((UINTN) (StartOfBuffer)) & 0x01) == 0");

  // Released by a debugger, the engine still formats.
  Machine().ClearConsole();
  Machine().ReleaseDeadLoop = true;
  // Unlike the constraint checks below, which make the call return 0, this one does not end the
  // work once it is released: all five characters are counted.
  EXPECT_EQ(FormatUtf16(Odd, 32, "Unset"), 5u);
}

// Name also becomes the test's name, so it must be unique and hold only letters, digits and
// underscores. Condition is compared as text, so rewording a check in the library fails the case.
struct ConstraintCase {
  friend void PrintTo(const ConstraintCase &Case, std::ostream *Out) { *Out << Case.Name; }
  const char *Name;
  bool NullBuffer;
  bool NullFormat;
  UINTN BufferSize;
  const char *Condition;
};

class FormatterConstraintTest : public MachineTest,
                                public ::testing::WithParamInterface<ConstraintCase> {};

TEST_P(FormatterConstraintTest, AssertsAndWritesNothing) {
  const ConstraintCase &Case = GetParam();
  // A megabyte is too much for many stacks, hence static. The array is shared by the cases, so its
  // first byte is set anew in each.
  static CHAR8 Buffer[1000001];
  Buffer[0] = 0x5A;
  // With a null target the last check below holds trivially; what counts for that case is that the
  // call returns 0 without touching memory.
  CHAR8 *Target = Case.NullBuffer ? nullptr : Buffer;
  const CHAR8 *Fmt = Case.NullFormat ? nullptr : "abc";
  EXPECT_ASSERTION(FormatAscii(Target, Case.BufferSize, Fmt),
                   "MdePkg/Library/BasePrintLib/PrintLibInternal", Case.Condition);

  // With the check released, the result is 0 and the buffer untouched.
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(FormatAscii(Target, Case.BufferSize, Fmt), 0u);
  EXPECT_EQ(Buffer[0], 0x5A);
}

// Each case breaks a single constraint and keeps the others, so the reported condition can only
// come from the check it names. The size 1000001 is one above the limit, and the array really is
// that large.
INSTANTIATE_TEST_SUITE_P(
    Constraints, FormatterConstraintTest,
    ::testing::Values(ConstraintCase{"NullBuffer", true, false, 8, "(Buffer != ((void *) 0))"},
                      ConstraintCase{"NullFormat", false, true, 8, "(Format != ((void *) 0))"},
                      ConstraintCase{
                          "AsciiBufferTooLarge", false, false, 1000001,
                          "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(FormatterLimitTest, FormatterFormatLengthLimit) {
  // A million characters is the longest format accepted. The buffer is also at its limit and gives
  // one byte to the terminator, hence 999999.
  std::string Long(1000000, 'x');
  std::vector<CHAR8> Buffer(1000000);
  EXPECT_EQ(FormatAscii(Buffer.data(), Buffer.size(), Long.c_str()), 999999u);

  // One character more breaks the length limit while the buffer size stays valid, so only the
  // format check can fire.
  Long.push_back('x');
  EXPECT_ASSERTION(FormatAscii(Buffer.data(), Buffer.size(), Long.c_str()),
                   "MdePkg/Library/BasePrintLib/PrintLibInternal",
                   "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) "
                   "<= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))");
  Machine().ReleaseDeadLoop = true;
  // The accepted call above left an 'x' here, so the byte is marked again before checking that the
  // refused call writes nothing.
  Buffer[0] = 0x5A;
  EXPECT_EQ(FormatAscii(Buffer.data(), Buffer.size(), Long.c_str()), 0u);
  EXPECT_EQ(Buffer[0], 0x5A);
}

// The format's length is found a word at a time from an aligned address: a format at any
// offset within a word, ended at any position of one, with other text on both sides, is
// measured exactly; so is a format of the longest length at an odd address, and one
// character more is still refused.
TEST_F(FormatterLimitTest, FormatLengthAtEveryAlignment) {
  // The alignment makes Offset the true position within an eight-byte word. The furthest case,
  // offset 7 and length 20, ends at index 27, so other text always follows the terminator.
  alignas(8) CHAR8 Text[48];
  CHAR8 Out[64];
  for (UINTN Offset = 0; Offset < 8; ++Offset) {
    for (UINTN Length = 0; Length <= 20; ++Length) {
      // For offset 3 and length 5, the 'x' run fills 3 to 7, the zero stands at 8 and the rest is
      // 'y'. A scan that took in bytes before the start or passed the zero would give a wrong
      // count or text.
      std::memset(Text, 'y', sizeof(Text));
      std::memset(Text + Offset, 'x', Length);
      Text[Offset + Length] = 0;
      EXPECT_EQ(FormatAscii(Out, sizeof(Out), Text + Offset), Length)
          << "offset " << Offset << ", length " << Length;
      EXPECT_EQ(std::string(Out), std::string(Length, 'x'));
    }
  }

  // The zero in the last element bounds the text whatever happens to the inner terminators, which
  // are moved between the two calls.
  std::vector<CHAR8> Odd(1000008, 'x');
  std::vector<CHAR8> Buffer(1000000);
  Odd.back() = 0;
  Odd[3 + 1000000] = 0;
  EXPECT_EQ(FormatAscii(Buffer.data(), Buffer.size(), Odd.data() + 3), 999999u);
  // The first terminator has to go before the second is set: left in place at 1000003 it would do
  // no harm, but a format from index 1 must run unbroken to 1000002, which gives 1000001
  // characters.
  Odd[3 + 1000000] = 'x';
  Odd[1 + 1000001] = 0;
  EXPECT_ASSERTION(FormatAscii(Buffer.data(), Buffer.size(), Odd.data() + 1),
                   "MdePkg/Library/BasePrintLib/PrintLibInternal",
                   "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) "
                   "<= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))");
}

}  // namespace
