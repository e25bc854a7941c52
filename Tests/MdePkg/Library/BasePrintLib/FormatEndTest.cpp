// The end marker of the output, start + (BufferSize - 1) x character size, at its extremes on
// both paths (the run-time engine and compiled formats): UTF-16 buffer sizes whose marker
// would lie past the top of the address space, the largest UINTN among them ("size
// unknown"), and ASCII output at its largest accepted size.
#include <Host/Testing/CaseNames.h>
#include <Host/Testing/MachineTest.h>
#include <Library/PrintLib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using keru::test::MachineTest;

UINT64 Ptr(const void *Pointer) {
  return reinterpret_cast<UINT64>(Pointer);
}

constexpr UINTN kBufferBytes = 96;

// What one call left in the buffer: the count and every byte, untouched ones included.
struct Written {
  UINTN Count;
  std::vector<UINT8> Bytes;
  bool operator==(const Written &) const = default;
};

void PrintTo(const Written &Result, std::ostream *Out) {
  *Out << "count " << Result.Count << ", \"";
  for (UINTN Index = 0; Index + 1 < Result.Bytes.size() && Result.Bytes[Index] != 0x5A;
       Index += 2) {
    const UINT8 Byte = Result.Bytes[Index];
    *Out << (Byte >= 0x20 && Byte < 0x7F ? static_cast<char>(Byte) : '.');
  }
  *Out << '"';
}

// One format with its two argument slots, in UTF-16 output of BufferSize bytes through the
// engine or through the compiled format, into a buffer of kBufferBytes.
struct WideCase {
  const char *Format;
  UINTN (*Compiled)(CHAR16 *Buffer, UINTN BufferSize, const UINT64 *Slots);
  UINT64 Slots[2];
};

void PrintTo(const WideCase &Case, std::ostream *Out) {
  *Out << '"' << Case.Format << '"';
}

template <keru::format::FormatText Format>
UINTN RunCompiled(CHAR16 *Buffer, UINTN BufferSize, const UINT64 *Slots) {
  return FormatUtf16<Format>(Buffer, BufferSize, Slots[0], Slots[1]);
}

template <typename Call>
Written Run(Call &&Format) {
  alignas(2) UINT8 Buffer[kBufferBytes];
  std::memset(Buffer, 0x5A, sizeof(Buffer));
  const UINTN Count = Format(reinterpret_cast<CHAR16 *>(Buffer));
  return {Count, std::vector<UINT8>(Buffer, Buffer + sizeof(Buffer))};
}

#define WIDE_CASE(Format, ...)      \
  WideCase {                        \
    Format, &RunCompiled<Format>, { \
      __VA_ARGS__                   \
    }                               \
  }

class FormatEndTest : public MachineTest, public ::testing::WithParamInterface<WideCase> {};

// The BufferSize in bytes whose end marker falls exactly at 2^64 for a buffer at Buffer.
UINTN WrappingSize(const void *Buffer) {
  return (0 - reinterpret_cast<UINTN>(Buffer)) + 2;
}

// A buffer size: a fixed one, or an offset from the wrapping size of the buffer.
struct Size {
  UINTN Value;
  bool FromWrap;
};

std::string Described(Size Given) {
  char Text[32];
  if (Given.FromWrap) {
    std::snprintf(Text, sizeof(Text), "the wrapping size %+lld",
                  static_cast<long long>(Given.Value));
  } else {
    std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Given.Value));
  }
  return Text;
}

Written Write(const WideCase &Case, bool Compiled, Size Given) {
  return Run([&](CHAR16 *Buffer) {
    const UINTN BufferSize = Given.FromWrap ? WrappingSize(Buffer) + Given.Value : Given.Value;
    return Compiled ? Case.Compiled(Buffer, BufferSize, Case.Slots)
                    : FormatUtf16(Buffer, BufferSize, Case.Format, Case.Slots[0], Case.Slots[1]);
  });
}

// A buffer size past the real buffer, up to the largest UINTN, means "as much as it takes":
// the whole text is written, as into a buffer that holds it, whether or not the end marker
// would lie beyond the top of the address space.
TEST_P(FormatEndTest, LargeSizesWriteTheWholeText) {
  const WideCase &Case = GetParam();
  const Written Whole = Write(Case, false, {kBufferBytes, false});
  ASSERT_EQ(Write(Case, true, {kBufferBytes, false}), Whole);
  ASSERT_LT(Whole.Count, kBufferBytes / 2 - 1) << "the case must fit its buffer";
  // Just below, at and above the size whose marker falls at 2^64, and the largest sizes.
  const Size Sizes[] = {{0 - UINTN{2}, true}, {0, true},          {2, true},
                        {64, true},           {~UINTN{0}, false}, {~UINTN{0} - 1, false}};
  for (const Size Given : Sizes) {
    for (const bool Compiled : {false, true}) {
      EXPECT_EQ(Write(Case, Compiled, Given), Whole)
          << (Compiled ? "compiled" : "engine") << ", BufferSize " << Described(Given);
    }
  }
}

const CHAR16 kUtf16Text[] = {0x0041, 0x00E9, 0x263A, 0x0042, 0};

INSTANTIATE_TEST_SUITE_P(Formats, FormatEndTest,
                         ::testing::Values(
                             // Padding and fill, whose writes stop at the end marker.
                             WIDE_CASE("%5d|", 42), WIDE_CASE("%05d|%-4x|", 42, 0xAB),
                             WIDE_CASE("%.5a|", Ptr("ab")), WIDE_CASE("%5c|%3c", 'x', 'y'),
                             WIDE_CASE("%*d|", 9, 7),
                             // Literal text, line breaks and texts copied while they fit.
                             WIDE_CASE("ab\ncd\r\n%a|%s", Ptr("text"), Ptr(kUtf16Text)),
                             WIDE_CASE("%S|%r", Ptr(u"wide"), 0),
                             WIDE_CASE("%g", Ptr("0123456789abcdef")), WIDE_CASE("%%|%5%")),
                         [](const auto &Info) {
                           static keru::test::CaseNames Names;
                           return Names.Take({keru::test::TextName(Info.param.Format)});
                         });

class FormatAsciiEndTest : public MachineTest {};

// ASCII output is refused past 1,000,000 bytes, so its end marker never wraps: at that size
// the output reaches the last character before it and the terminator takes the marker.
TEST_F(FormatAsciiEndTest, LargestSizeFillsToTheMarker) {
  constexpr UINTN kLargest = 1000000;
  static CHAR8 Buffer[kLargest + 1];
  for (const UINTN Width : {kLargest - 2, kLargest - 1, kLargest}) {
    std::memset(Buffer, 0x5A, sizeof(Buffer));
    const UINTN FromEngine = FormatAscii(Buffer, kLargest, "%*d|", Width, 7);
    const std::string Engine(Buffer, Buffer + kLargest + 1);
    std::memset(Buffer, 0x5A, sizeof(Buffer));
    const UINTN FromProgram = FormatAscii<"%*d|">(Buffer, kLargest, Width, 7);
    EXPECT_EQ(std::string(Buffer, Buffer + kLargest + 1), Engine) << "width " << Width;
    EXPECT_EQ(FromProgram, FromEngine) << "width " << Width;

    EXPECT_EQ(FromEngine, kLargest - 1) << "width " << Width;
    EXPECT_EQ(Engine[kLargest - 1], 0) << "width " << Width;
    EXPECT_EQ(Engine[kLargest], 0x5A) << "width " << Width;
    EXPECT_EQ(Engine[kLargest - 2], Width == kLargest - 2   ? '|'
                                    : Width == kLargest - 1 ? '7'
                                                            : ' ')
        << "width " << Width;
  }
}

}  // namespace
