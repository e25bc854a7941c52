// The four images' sizes: bytes on disk and the SizeOfImage the loader reserves, against the
// size each image must stay within, and the smaller size each is to reach next.
#include <Bench/Support/Bench.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace keru::bench {
namespace {

struct Image {
  const char *Name;
  uint64_t Limit;  // bytes, for both figures
  uint64_t Next;   // the next step, reported but not required
};
constexpr Image kImages[] = {
    {"relayhub", 5 * 1024, 4 * 1024},
    {"traillog", 5 * 1024, 4 * 1024},
    {"wakeboot", 12 * 1024, 10 * 1024},
    {"cfgpanel", 14 * 1024, 12 * 1024},
};

// How far the larger of the two figures is from Limit.
std::string Verdict(uint64_t Larger, uint64_t Limit) {
  return Larger <= Limit ? "ok" : "MISS by " + std::to_string(Larger - Limit);
}

// How far the next step is: information, never a verdict.
std::string StepLeft(uint64_t Larger, uint64_t Next) {
  return Larger <= Next ? "reached" : std::to_string(Larger - Next) + " to go";
}

uint32_t Read32(const std::vector<unsigned char> &Bytes, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
  return Value;
}

// PE32+: "MZ", e_lfanew at 0x3C, "PE\0\0", the 20-byte file header, then the optional header
// with magic 0x20B and SizeOfImage at its offset 56.
std::optional<uint32_t> SizeOfImage(const std::vector<unsigned char> &Bytes) {
  if (Bytes.size() < 0x40 || Bytes[0] != 'M' || Bytes[1] != 'Z') {
    return std::nullopt;
  }
  const size_t Pe = Read32(Bytes, 0x3C);
  const size_t Optional = Pe + 4 + 20;
  if (Bytes.size() < Optional + 60 || std::memcmp(Bytes.data() + Pe, "PE\0\0", 4) != 0 ||
      Bytes[Optional] != 0x0B || Bytes[Optional + 1] != 0x02) {
    return std::nullopt;
  }
  return Read32(Bytes, Optional + 56);
}

const bool Registered = AddSectionPrinter([](const std::map<std::string, std::string> &Options) {
  const auto Directory = Options.find("images");
  if (Directory == Options.end()) {
    return true;
  }
  std::printf("\nImage sizes (bytes)\n  %-38s %9s %11s %9s  %-12s %9s  %s\n", "", "on disk",
              "SizeOfImage", "target", "verdict", "next step", "(not required)");
  bool Met = true;
  for (const Image &Entry : kImages) {
    const std::string Path = Directory->second + "/" + Entry.Name + ".efi";
    std::ifstream File(Path, std::ios::binary);
    const std::vector<unsigned char> Bytes((std::istreambuf_iterator<char>(File)),
                                           std::istreambuf_iterator<char>());
    const auto Reserved = SizeOfImage(Bytes);
    const std::string Label = std::string(Entry.Name) + ".efi";
    if (!File.is_open() || !Reserved) {
      std::printf("  %-38s %9s %11s %9llu  %s\n", Label.c_str(), "-", "-",
                  static_cast<unsigned long long>(Entry.Limit),
                  File.is_open() ? "MISS: not a PE32+ image" : "MISS: not built");
      Met = false;
      continue;
    }
    const uint64_t Larger = std::max<uint64_t>(Bytes.size(), *Reserved);
    Met &= Larger <= Entry.Limit;
    std::printf("  %-38s %9zu %11u %9llu  %-12s %9llu  %s\n", Label.c_str(), Bytes.size(),
                *Reserved, static_cast<unsigned long long>(Entry.Limit),
                Verdict(Larger, Entry.Limit).c_str(), static_cast<unsigned long long>(Entry.Next),
                StepLeft(Larger, Entry.Next).c_str());
  }
  return Met;
});

}  // namespace
}  // namespace keru::bench
