// Compiled formats against the run-time engine: for every format of the table, both write the
// same characters, return the same count and leave the same bytes of the buffer untouched,
// whatever the buffer size, in ASCII and in UTF-16 output.
#include <Host/Testing/CaseNames.h>
#include <Host/Testing/MachineTest.h>
#include <Keru/FormatProgram.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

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
  for (UINT8 Byte : Result.Bytes) {
    if (Byte == 0x5A) {
      break;
    }
    *Out << (Byte >= 0x20 && Byte < 0x7F ? static_cast<char>(Byte) : '.');
  }
  *Out << '"';
}

template <typename Call>
Written Run(Call &&Format) {
  alignas(2) UINT8 Buffer[kBufferBytes];
  std::memset(Buffer, 0x5A, sizeof(Buffer));
  const UINTN Count = Format(Buffer);
  return {Count, std::vector<UINT8>(Buffer, Buffer + sizeof(Buffer))};
}

// One format with its four argument slots, run both ways into a buffer of Size bytes.
struct ProgramCase {
  const char *Format;
  Written (*Compiled)(UINTN Size, bool Wide, const UINT64 *Slots);
  UINT64 Slots[4];
};

void PrintTo(const ProgramCase &Case, std::ostream *Out) {
  *Out << '"' << Case.Format << '"';
}

template <keru::format::FormatText Format>
Written RunCompiled(UINTN Size, bool Wide, const UINT64 *Slots) {
  return Run([&](UINT8 *Buffer) {
    return Wide ? FormatUtf16<Format>(reinterpret_cast<CHAR16 *>(Buffer), Size, Slots[0], Slots[1],
                                      Slots[2], Slots[3])
                : FormatAscii<Format>(reinterpret_cast<CHAR8 *>(Buffer), Size, Slots[0], Slots[1],
                                      Slots[2], Slots[3]);
  });
}

Written RunEngine(const ProgramCase &Case, UINTN Size, bool Wide) {
  const UINT64 *Slots = Case.Slots;
  return Run([&](UINT8 *Buffer) {
    return Wide ? FormatUtf16(reinterpret_cast<CHAR16 *>(Buffer), Size, Case.Format, Slots[0],
                              Slots[1], Slots[2], Slots[3])
                : FormatAscii(reinterpret_cast<CHAR8 *>(Buffer), Size, Case.Format, Slots[0],
                              Slots[1], Slots[2], Slots[3]);
  });
}

#define PROGRAM_CASE(Format, ...)   \
  ProgramCase {                     \
    Format, &RunCompiled<Format>, { \
      __VA_ARGS__                   \
    }                               \
  }

class FormatProgramTest : public MachineTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(FormatProgramTest, WritesWhatTheEngineWrites) {
  const ProgramCase &Case = GetParam();
  for (bool Wide : {false, true}) {
    // Every size from nothing to more than the whole output, and the buffer of a message.
    for (UINTN Size = 0; Size <= kBufferBytes; Size += Wide ? 2 : 1) {
      EXPECT_EQ(Case.Compiled(Size, Wide, Case.Slots), RunEngine(Case, Size, Wide))
          << (Wide ? "UTF-16" : "ASCII") << " output, buffer of " << Size << " bytes";
    }
  }
}

constexpr UINT64 kError = 0x8000000000000000ULL;
const CHAR16 kUtf16Text[] = {0x0041, 0x00E9, 0x263A, 0x0042, 0};
const UINT8 kGuid[16] = {0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C,
                         0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1};
const EFI_TIME kTime = {2016, 3, 7, 9, 5, 0, 0, 0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatProgramTest,
    ::testing::Values(
        // Plain numbers, and numbers filled to a width: sign before zeros, after blanks.
        PROGRAM_CASE("%d|%u|%x|%p", 0, 0, 0, 0),
        PROGRAM_CASE("%d %d %Ld", static_cast<UINT64>(-42), 0x100000005ULL, 0x8000000000000000ULL),
        PROGRAM_CASE("%u %Lu %x %Lx", static_cast<UINT64>(-1), static_cast<UINT64>(-1),
                     static_cast<UINT64>(-1), static_cast<UINT64>(-1)),
        PROGRAM_CASE("%05d|%5d|%08x|%8X", static_cast<UINT64>(-42), static_cast<UINT64>(-42), 0x1F,
                     0x1F),
        PROGRAM_CASE("%016p|%04x|%X|%3d", 0x1000, 0xABCDE, 0x1F, static_cast<UINT64>(-4567)),
        PROGRAM_CASE("%016p|%3d|%02d|%1x", 0x1000, 123456, 7, 0xABC),
        // Numbers with flags, precision, grouping and '*' slots.
        PROGRAM_CASE("%.0d|%5.0d|%-5d|%+d", 0, 0, static_cast<UINT64>(-42), 5),
        PROGRAM_CASE("% d|%-05d|%0*d|", 5, 3, 4, 7), PROGRAM_CASE("%+u|%-+5d", 5, 5),
        PROGRAM_CASE("%,d|%,d|%,08d|%+x", 1000000, static_cast<UINT64>(-1024), 1024, 255),
        PROGRAM_CASE("%,Ld|%-08x|%8.4x|% +p", 0x8000000000000000ULL, 0x1F, 0x1F, 0x1000),
        PROGRAM_CASE("%*d|%.*d", 6, 42, 4, 7), PROGRAM_CASE("%*.*d", 8, 3, 7),
        PROGRAM_CASE("%**d|", 2, 9, 7),
        // The largest widths and precisions written in a format, a '*' after digits, digits
        // after a '*', and digits that pass 2^64 (the engine keeps their low 64 bits).
        PROGRAM_CASE("%70000*d|%*65535d|", 7, 42, 9, 5),
        PROGRAM_CASE("%.65535a|%18446744073709551617d|", Ptr("ab"), 3),
        // Texts, plain and under width and precision.
        PROGRAM_CASE("%a|%a|%s", Ptr("abcdefghijklmnopqrst"), 0, Ptr(kUtf16Text)),
        PROGRAM_CASE("%.3a|%.10a|%-6a|%6a", Ptr("abcdef"), Ptr("abc"), Ptr("ab"), Ptr("ab")),
        PROGRAM_CASE("%,a|%.0a|", Ptr("abcdefg"), Ptr("abc")),
        PROGRAM_CASE("%a%a", Ptr(""), Ptr("x")),
        PROGRAM_CASE("%c|%c|%c|%S", 0x41, 0, 0x10041, Ptr(kUtf16Text)),
        PROGRAM_CASE("%5s|%.2s|%s", Ptr(kUtf16Text), Ptr(kUtf16Text), 0),
        PROGRAM_CASE("%g %g|%40g|%.8g", Ptr(kGuid), 0, Ptr(kGuid), 0),
        PROGRAM_CASE("%t|%t|%20t|%-20t", Ptr(&kTime), 0, Ptr(&kTime), 0),
        // Status names, unnamed statuses, and the value after each.
        PROGRAM_CASE("%r|%r|%r|%r", 0, 5, kError | 14, kError | 33),
        PROGRAM_CASE("%r|%r|%r|%r", 6, kError, kError | 34, kError | (1ULL << 61) | 2),
        PROGRAM_CASE("%r %x|%12r|%.3r", kError | 14, 0xAB, 0, 0), PROGRAM_CASE("%-10r|%10r|", 0, 6),
        PROGRAM_CASE("%r%x", 6, 0xAB),
        // Literal conversions, line breaks, and a format that ends inside a directive.
        PROGRAM_CASE("%%|%q|%5q|%-3%|", 0), PROGRAM_CASE("ab%", 0), PROGRAM_CASE("ab%5", 0),
        PROGRAM_CASE("a\nb|a\n\rb|a\r\nb|a\rb|\n\n\r\r|\r", 0),
        PROGRAM_CASE("a%\nb|a%.1\n\rb|a%3\r|%\r\n", 0),
        // Literal runs longer than one step of the program.
        PROGRAM_CASE("0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
                     "0123456789abcdefghijklmnopqrstuvwxyz0123456789%dABCDEF",
                     5),
        PROGRAM_CASE("\x80\xFF\t%Ldx%Ld", 1024, 768), PROGRAM_CASE("", 0),
        // The lines that the modules print most.
        PROGRAM_CASE("ASSERT %a(%Lu): %a\n", Ptr("MdePkg/Library/BaseLib/String"), 192,
                     Ptr("Buffer != ((void *) 0)")),
        PROGRAM_CASE("\nASSERT_EFI_ERROR (Status = %r)\n", kError | 14),
        PROGRAM_CASE("%a() Stack Base: 0x%x, Stack Size: 0x%x\n", Ptr("S3ResumeBootOs"), 0x141DA0,
                     0x80)),
    [](const auto &Info) {
      static keru::test::CaseNames Names;
      return Names.Take({keru::test::TextName(Info.param.Format)});
    });

class DebugProgramTest : public MachineTest {};

// A compiled message reaches the console as the run-time one does, and a message below the
// enabled levels sends nothing.
TEST_F(DebugProgramTest, MessagesAsTheEngineSendsThem) {
  DebugMessage(DebugLevelInfo, "%a: %r, %x\n", "Callback", kError | 14, 0x1234);
  const std::string Expected = Console();
  ASSERT_EQ(Expected, "Callback: Not Found, 1234\r\n");
  Machine().ClearConsole();
  DebugMessage<"%a: %r, %x\n">(DebugLevelInfo, "Callback", kError | 14, 0x1234);
  EXPECT_EQ(Console(), Expected);

  Machine().ClearConsole();
  DebugMessage<"%a\n">(DebugLevelVerbose, "hidden");
  DebugMessage<"%a\n">(0x80000040, "shown");
  EXPECT_EQ(Console(), "shown\r\n");

  // Longer than a message buffer: the first 255 characters.
  Machine().ClearConsole();
  DebugMessage<"%a%a%a">(DebugLevelError, std::string(200, 'a').c_str(),
                         std::string(100, 'b').c_str(), "c");
  EXPECT_EQ(Console(), std::string(200, 'a') + std::string(55, 'b'));
}

TEST_F(DebugProgramTest, RefusesWhatTheEngineRefuses) {
  EXPECT_ASSERTION(FormatAscii<"abc">(nullptr, 8), "MdePkg/Library/BasePrintLib/PrintLibInternal",
                   "(Buffer != ((void *) 0))");
  static CHAR8 Large[1000001];
  EXPECT_ASSERTION(FormatAscii<"abc">(Large, sizeof(Large)),
                   "MdePkg/Library/BasePrintLib/PrintLibInternal",
                   "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))");
  alignas(2) UINT8 Storage[40];
  EXPECT_ASSERTION(FormatUtf16<"Unset">(reinterpret_cast<CHAR16 *>(Storage + 1), 32),
                   "MdePkg/Library/BasePrintLib/PrintLib",
                   "(((UINTN) (StartOfBuffer)) & 0x01) == 0");

  // Released by a debugger: nothing written for the refused buffer, the odd one formatted.
  Machine().ReleaseDeadLoop = true;
  Large[0] = 0x5A;
  EXPECT_EQ(FormatAscii<"abc">(Large, sizeof(Large)), 0u);
  EXPECT_EQ(Large[0], 0x5A);
  EXPECT_EQ(FormatUtf16<"Unset">(reinterpret_cast<CHAR16 *>(Storage + 1), 32), 5u);
}

}  // namespace
