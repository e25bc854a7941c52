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

template <FixedString Path>
inline constexpr FixedString<sizeof(Path.Text)> kSourcePath = Path;

}  // namespace keru

#define KERU_SOURCE_PATH (::keru::kSourcePath<__FILE__>.Text)
