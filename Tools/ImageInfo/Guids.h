// The GUIDs that the KERU images publish, use or carry, by name, so that the image reader
// can say what a GUID in an image stands for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keru::tools {

using GuidBytes = std::array<std::uint8_t, 16>;

enum class GuidKind {
  Ppi,
  Protocol,
  Hob,
  LockBox,
  SmmEvent,
  StatusCodeCaller,
  FormSet,
  PackageList,
  IfrExtension,
  FormSetClass,
};

struct KnownGuid {
  GuidBytes Bytes;
  const char *Name;
  GuidKind Kind;
  // For protocols: drivers install it on their handles (rather than use it from the core).
  bool InstalledByDrivers;
};

// Registry form ("7235C51C-0C80-4CAB-87AC-3B084A6304B1") to memory order: the first three
// fields little-endian, the last eight bytes as written. Nothing for malformed text.
constexpr std::optional<GuidBytes> ParseGuid(std::string_view Text) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    return std::nullopt;
  }
  auto Nibble = [](char C) -> int {
    if (C >= '0' && C <= '9')
      return C - '0';
    if (C >= 'a' && C <= 'f')
      return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
      return C - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 16> Plain{};  // the 32 hex digits in text order
  unsigned Count = 0;
  for (char C : Text) {
    if (C == '-')
      continue;
    const int Value = Nibble(C);
    if (Value < 0)
      return std::nullopt;
    Plain[Count / 2] = static_cast<std::uint8_t>(Plain[Count / 2] << 4 | Value);
    ++Count;
  }
  constexpr std::array<unsigned, 16> Order = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  GuidBytes Bytes{};
  for (unsigned Index = 0; Index < 16; ++Index) {
    Bytes[Index] = Plain[Order[Index]];
  }
  return Bytes;
}

// Upper-case registry form.
std::string GuidText(const GuidBytes &Bytes);

std::span<const KnownGuid> KnownGuids();
const KnownGuid *FindKnownGuid(const GuidBytes &Bytes);
const char *KindName(GuidKind Kind);

}  // namespace keru::tools
