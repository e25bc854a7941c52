// MemoryCopy and MemoryZero, with the repeated string instructions the images execute (this
// executable links Arch/X64's processor interface), against glibc memcpy and memset.
#include <Bench/Support/Bench.h>

#include <Library/BaseMemoryLib.h>

#include <cstring>
#include <string>

namespace keru::bench {
namespace {

void *(*volatile Copy)(void *, const void *, UINTN) = MemoryCopy;
void *(*volatile Zero)(void *, UINTN) = MemoryZero;
void *(*volatile Memcpy)(void *, const void *, size_t) = std::memcpy;
void *(*volatile Memset)(void *, int, size_t) = std::memset;

constexpr size_t kLargest = 64 * 1024;
constexpr size_t kGuard = 64;
alignas(64) UINT8 Source[kLargest + kGuard];
alignas(64) UINT8 Destination[kLargest + kGuard];

struct Placement {
  const char *Label;
  size_t DestinationOffset;
  size_t SourceOffset;
};
// Misaligned: both ends off an 8-byte boundary, by different amounts, so neither the head nor
// the body of a copy lines up.
constexpr Placement kAligned = {"aligned", 0, 0};
constexpr Placement kMisaligned = {"misaligned (dst+1, src+3)", 1, 3};
constexpr size_t kSizes[] = {16, 256, 4096, kLargest};

std::string SizeText(size_t Bytes) {
  return Bytes >= 1024 ? std::to_string(Bytes / 1024) + " KiB" : std::to_string(Bytes) + " B";
}

// Each check calls the operation itself on marked buffers: the bytes in range are right and
// the guard bytes on both sides are untouched.
std::string CheckCopy(void *(*Operation)(void *, const void *, UINTN), size_t Bytes,
                      Placement Where) {
  for (size_t Index = 0; Index < sizeof(Source); ++Index) {
    Source[Index] = static_cast<UINT8>(Index * 7 + 1);
  }
  std::memset(Destination, 0xA5, sizeof(Destination));
  Operation(Destination + Where.DestinationOffset, Source + Where.SourceOffset, Bytes);
  if (std::memcmp(Destination + Where.DestinationOffset, Source + Where.SourceOffset, Bytes) != 0) {
    return "copy differs";
  }
  for (size_t Index = 0; Index < sizeof(Destination); ++Index) {
    const bool Inside = Index >= Where.DestinationOffset && Index < Where.DestinationOffset + Bytes;
    if (!Inside && Destination[Index] != 0xA5) {
      return "wrote outside the range";
    }
  }
  return "";
}

std::string CheckZero(void *(*Operation)(void *, UINTN), size_t Bytes, Placement Where) {
  std::memset(Destination, 0xA5, sizeof(Destination));
  Operation(Destination + Where.DestinationOffset, Bytes);
  for (size_t Index = 0; Index < sizeof(Destination); ++Index) {
    const bool Inside = Index >= Where.DestinationOffset && Index < Where.DestinationOffset + Bytes;
    if (Destination[Index] != (Inside ? 0 : 0xA5)) {
      return Inside ? "left a byte set" : "wrote outside the range";
    }
  }
  return "";
}

const bool Registered = [] {
  for (Placement Where : {kAligned, kMisaligned}) {
    for (size_t Bytes : kSizes) {
      AddRow({.Section = "Host build: MemoryCopy vs memcpy",
              .Name = SizeText(Bytes) + " " + Where.Label,
              .Keru =
                  [=] {
                    Copy(Destination + Where.DestinationOffset, Source + Where.SourceOffset, Bytes);
                  },
              .Baseline =
                  [=] {
                    Memcpy(Destination + Where.DestinationOffset, Source + Where.SourceOffset,
                           Bytes);
                  },
              .Check = [=] { return CheckCopy(MemoryCopy, Bytes, Where); }});
    }
  }
  for (Placement Where : {kAligned, Placement{"misaligned (+1)", 1, 0}}) {
    for (size_t Bytes : kSizes) {
      AddRow({.Section = "Host build: MemoryZero vs memset",
              .Name = SizeText(Bytes) + " " + Where.Label,
              .Keru = [=] { Zero(Destination + Where.DestinationOffset, Bytes); },
              .Baseline = [=] { Memset(Destination + Where.DestinationOffset, 0, Bytes); },
              .Check = [=] { return CheckZero(MemoryZero, Bytes, Where); }});
    }
  }
  return true;
}();

}  // namespace
}  // namespace keru::bench
