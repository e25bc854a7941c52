// The formatter against glibc snprintf on the system's own messages, each pair producing the
// same characters into a buffer of the size the system uses (256 bytes for a debug or
// assertion line, 32 bytes of UTF-16 for a resolution text).
#include <Bench/Support/Bench.h>

#include <Library/PrintLib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace keru::bench {
namespace {

// Calls through volatile pointers: neither compiler may rewrite or fold a call whose
// arguments it can see.
UINTN(EFIAPI *volatile Format)(CHAR8 *, UINTN, const CHAR8 *, ...) = FormatAscii;
// The size argument counts bytes, not CHAR16 units, and the format string stays 8-bit although the
// output is UTF-16.
UINTN(EFIAPI *volatile FormatWide)(CHAR16 *, UINTN, const CHAR8 *, ...) = FormatUtf16;
int (*volatile Snprintf)(char *, size_t, const char *, ...) = std::snprintf;

constexpr UINTN kLineBytes = 256;

// Holds the last text and count from each side, so that a row's check can compare them outside the
// measured calls. The counts exclude the terminator.
struct Outputs {
  CHAR8 Keru[kLineBytes];
  UINTN KeruCount = 0;
  char Base[kLineBytes];
  int BaseCount = 0;
};

// An empty result means the texts match; otherwise it quotes both sides for the report. The
// lengths are compared first, so memcmp runs only over a length both texts share. The terminator
// isn't compared.
std::string Compare(const CHAR8 *Ours, UINTN OurCount, const char *Theirs, int TheirCount) {
  if (OurCount != static_cast<UINTN>(TheirCount) || std::memcmp(Ours, Theirs, OurCount) != 0) {
    return "keru \"" + std::string(Ours, OurCount) + "\" glibc \"" +
           std::string(Theirs, TheirCount) + "\"";
  }
  return "";
}

// An assertion line as AssertionFailed prints it.
Outputs Assertion;
// The initializer calls AddRow, so the row is registered during static initialization. Within this
// source file, rows are added in the order of their definitions.
const bool AssertionRow = AddRow({
    .Section = "Host build: formatter vs snprintf",
    .Name = "assertion line",
    .Keru =
        [] {
          // The format ends in a bare \n while the snprintf side spells out \r\n. The check passes
          // only if the formatter expands the newline itself. UINTN{51} matches the 64-bit
          // argument that %Lu reads; a plain int would not be a matching variadic argument.
          Assertion.KeruCount =
              Format(Assertion.Keru, kLineBytes, "ASSERT %a(%Lu): %a\n",
                     "MdePkg/Library/PeiHobLib/HobLib", UINTN{51}, "HobList != ((void *) 0)");
          KeepAlive(Assertion.Keru);
        },
    .Baseline =
        [] {
          Assertion.BaseCount =
              Snprintf(Assertion.Base, kLineBytes, "ASSERT %s(%llu): %s\r\n",
                       "MdePkg/Library/PeiHobLib/HobLib", 51ULL, "HobList != ((void *) 0)");
          KeepAlive(Assertion.Base);
        },
    .Target = 0.8,
    .Check =
        [] {
          // Reads what the two lambdas above last left in Assertion, so it means something only
          // after both have run.
          return Compare(Assertion.Keru, Assertion.KeruCount, Assertion.Base, Assertion.BaseCount);
        },
});

// A lock box restore message: %a, %g and %p in one line.
constexpr EFI_GUID kLockBoxGuid = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};
Outputs Guid;
const bool GuidRow = AddRow({
    .Section = "Host build: formatter vs snprintf",
    .Name = "%g line (\"%a: Guid=%g Buffer=%p\")",
    .Keru =
        [] {
          // %g takes the address of the GUID, not its value, and the cast gives %p a real pointer
          // argument.
          Guid.KeruCount =
              Format(Guid.Keru, kLineBytes, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox",
                     &kLockBoxGuid, reinterpret_cast<void *>(0x7F8A1000));
          KeepAlive(Guid.Keru);
        },
    .Baseline =
        [] {
          const EFI_GUID &G = kLockBoxGuid;
          // The GUID is spelled out as eleven numbers: three integer fields, then the Data4 bytes
          // in memory order, giving AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E. The address prints as
          // 7F8A1000, so %p must add neither a prefix nor leading zeros to match.
          Guid.BaseCount = Snprintf(
              Guid.Base, kLineBytes,
              "%s: Guid=%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X Buffer=%llX\r\n",
              "RestoreLockBox", G.Data1, G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2],
              G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7], 0x7F8A1000ULL);
          KeepAlive(Guid.Base);
        },
    .Target = 0.8,
    .Check = [] { return Compare(Guid.Keru, Guid.KeruCount, Guid.Base, Guid.BaseCount); },
});

// The resolution text of cfgpanel: UTF-16 into 32 bytes. glibc has no ASCII-format,
// UTF-16-output printf, so its side is snprintf followed by the widening loop.
constexpr UINTN kResolutionBytes = 32;
// Outputs can't serve here because its buffers hold 8-bit characters. Each array has 32 / 2 = 16
// units, terminator included.
struct {
  CHAR16 Keru[kResolutionBytes / 2];
  UINTN KeruCount = 0;
  CHAR16 Base[kResolutionBytes / 2];
  int BaseCount = 0;
} Resolution;
const bool ResolutionRow = AddRow({
    .Section = "Host build: formatter vs snprintf",
    .Name = "\"%Ldx%Ld\" (UTF-16, 32 bytes)",
    .Keru =
        [] {
          // "1024x768" is 8 characters, so with its terminator it takes 18 of the 32 bytes.
          Resolution.KeruCount =
              FormatWide(Resolution.Keru, kResolutionBytes, "%Ldx%Ld", UINT64{1024}, UINT64{768});
          KeepAlive(Resolution.Keru);
        },
    .Baseline =
        [] {
          // Sixteen characters, the same capacity in characters as the UTF-16 buffer.
          char Narrow[kResolutionBytes / 2];
          Resolution.BaseCount = Snprintf(Narrow, sizeof(Narrow), "%llux%llu", 1024ULL, 768ULL);
          // The bound is inclusive so that the terminator is widened too: nine units for the eight
          // characters. This relies on the text fitting in Narrow, because snprintf returns the
          // untruncated length.
          for (int Index = 0; Index <= Resolution.BaseCount; ++Index) {
            Resolution.Base[Index] = static_cast<unsigned char>(Narrow[Index]);
          }
          KeepAlive(Resolution.Base);
        },
    .Target = 0.8,
    .Check =
        [] {
          // Unlike Compare, this includes the terminator: (8 + 1) * 2 = 18 bytes. The counts are
          // tested first, so the length passed to memcmp is valid for both sides.
          if (Resolution.KeruCount != static_cast<UINTN>(Resolution.BaseCount) ||
              std::memcmp(Resolution.Keru, Resolution.Base, (Resolution.KeruCount + 1) * 2) != 0) {
            return std::string("UTF-16 texts differ");
          }
          return std::string();
        },
});

// The status line that ASSERT_EFI_ERROR prints first. glibc gets the status name as text.
Outputs Status;
const bool StatusRow = AddRow({
    .Section = "Host build: formatter vs snprintf",
    .Name = "%r line (ASSERT_EFI_ERROR, Not Found)",
    .Keru =
        [] {
          // %r takes the status code itself and must yield the text "Not Found". Both newlines,
          // the leading one included, have to come out as \r\n.
          Status.KeruCount =
              Format(Status.Keru, kLineBytes, "\nASSERT_EFI_ERROR (Status = %r)\n", EFI_NOT_FOUND);
          KeepAlive(Status.Keru);
        },
    .Baseline =
        [] {
          Status.BaseCount = Snprintf(Status.Base, kLineBytes,
                                      "\r\nASSERT_EFI_ERROR (Status = %s)\r\n", "Not Found");
          KeepAlive(Status.Base);
        },
    .Target = 0.8,
    .Check = [] { return Compare(Status.Keru, Status.KeruCount, Status.Base, Status.BaseCount); },
});

// The thirteen SMM S3 record lines of the resume, one call each, with a record as the SMM
// resume routine leaves it.
struct SmmLine {
  // The two formats of one line. They differ because the Keru side writes uppercase hex for %x and
  // expands \n, where snprintf needs %X and \r\n.
  const char *Keru;
  const char *Base;
  UINT64 Value;
};
// The first value is wider than 32 bits, and both sides are expected to print only its low half,
// 534D4D53. The other values fit in 32 bits.
constexpr SmmLine kSmmLines[] = {
    {"SMM S3 Signature                = %x\n", "SMM S3 Signature                = %X\r\n",
     0x32335F33534D4D53ULL},
    {"SMM S3 Stack Base               = %x\n", "SMM S3 Stack Base               = %X\r\n",
     0x7F000000},
    {"SMM S3 Stack Size               = %x\n", "SMM S3 Stack Size               = %X\r\n", 0x8000},
    {"SMM S3 Resume Entry Point       = %x\n", "SMM S3 Resume Entry Point       = %X\r\n",
     0x7F801000},
    {"SMM S3 CR0                      = %x\n", "SMM S3 CR0                      = %X\r\n",
     0x80010033},
    {"SMM S3 CR3                      = %x\n", "SMM S3 CR3                      = %X\r\n",
     0x7FC01000},
    {"SMM S3 CR4                      = %x\n", "SMM S3 CR4                      = %X\r\n", 0x668},
    {"SMM S3 Return CS                = %x\n", "SMM S3 Return CS                = %X\r\n", 0x38},
    {"SMM S3 Return Entry Point       = %x\n", "SMM S3 Return Entry Point       = %X\r\n",
     0x7E5A1234},
    {"SMM S3 Return Context1          = %x\n", "SMM S3 Return Context1          = %X\r\n",
     0x7E5B0000},
    {"SMM S3 Return Context2          = %x\n", "SMM S3 Return Context2          = %X\r\n", 0},
    {"SMM S3 Return Stack Pointer     = %x\n", "SMM S3 Return Stack Pointer     = %X\r\n",
     0x7E5C0FF0},
    {"SMM S3 Smst                     = %x\n", "SMM S3 Smst                     = %X\r\n",
     0x7FE30000},
};
constexpr size_t kSmmLineCount = sizeof(kSmmLines) / sizeof(kSmmLines[0]);
// Ties the table to the row's name, which states the number of lines; adding or removing an entry
// stops the build here.
static_assert(kSmmLineCount == 13);
// One slot per line, so the check can examine every text after a run instead of just the last.
Outputs SmmOutputs[kSmmLineCount];
// One run of either side formats the whole table, so its cost covers thirteen calls.
const bool SmmRow = AddRow({
    .Section = "Host build: formatter vs snprintf",
    .Name = "the thirteen \"SMM S3\" lines",
    .Keru =
        [] {
          for (size_t Index = 0; Index < kSmmLineCount; ++Index) {
            // Value is passed at its full 64 bits, and %x has to cut it to 32.
            SmmOutputs[Index].KeruCount = Format(SmmOutputs[Index].Keru, kLineBytes,
                                                 kSmmLines[Index].Keru, kSmmLines[Index].Value);
          }
          KeepAlive(SmmOutputs);
        },
    .Baseline =
        [] {
          for (size_t Index = 0; Index < kSmmLineCount; ++Index) {
            // %X reads an unsigned int, so the 64-bit value is narrowed explicitly to keep the
            // variadic argument type correct.
            SmmOutputs[Index].BaseCount =
                Snprintf(SmmOutputs[Index].Base, kLineBytes, kSmmLines[Index].Base,
                         static_cast<unsigned>(kSmmLines[Index].Value));
          }
          KeepAlive(SmmOutputs);
        },
    .Target = 0.8,
    .Check =
        [] {
          // Stops at the first line that differs and returns that difference alone.
          for (const Outputs &Line : SmmOutputs) {
            std::string Difference = Compare(Line.Keru, Line.KeruCount, Line.Base, Line.BaseCount);
            if (!Difference.empty()) {
              return Difference;
            }
          }
          return std::string();
        },
});

}  // namespace
}  // namespace keru::bench
