// The source path that assertion lines print: the file's path below the project root,
// without its extension ("MdePkg/Library/BaseLib/String"). The build maps the root away
// from __FILE__ (-fmacro-prefix-map); the extension is cut here at compile time, so each
// path is one constant string in the image.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru {

template <UINTN N>
struct FixedString {
  CHAR8 Text[N] = {};
  consteval FixedString(const CHAR8 (&Path)[N]) {
    UINTN End = N - 1;
    for (UINTN Index = 0; Index + 1 < N; ++Index) {
      if (Path[Index] == '/') {
        End = N - 1;
      } else if (Path[Index] == '.') {
        End = Index;
      }
    }
    for (UINTN Index = 0; Index < End; ++Index) {
      Text[Index] = Path[Index];
    }
  }
};

// The cut path in an array of exactly its length and one terminator, so that the extension's
// bytes do not stay behind as padding in the image.
template <UINTN N>
struct ExactString {
  CHAR8 Text[N] = {};
};

template <FixedString Path>
consteval auto CutToLength() {
  constexpr UINTN Length = [] {
    UINTN Count = 0;
    while (Path.Text[Count] != '\0') {
      ++Count;
    }
    return Count;
  }();
  ExactString<Length + 1> Result;
  for (UINTN Index = 0; Index < Length; ++Index) {
    Result.Text[Index] = Path.Text[Index];
  }
  return Result;
}

template <FixedString Path>
inline constexpr auto kSourcePath = CutToLength<Path>();

}  // namespace keru

#define KERU_SOURCE_PATH (::keru::kSourcePath<__FILE__>.Text)
