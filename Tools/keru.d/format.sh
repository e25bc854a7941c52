#!/usr/bin/env bash
# ./keru format [--check] [FILE...]
#
# Formats the C++ of the tree (every tracked .cpp, .h and .c file, or the FILEs given) in
# place with clang-format-14 and the root .clang-format. The check macros are
# whitespace-sensitive there, so what the images print never changes: formatting may be run
# blindly, over everything, at any time.
#
# --check changes nothing: it lists the files that differ from their formatted form and
# exits 1 when there is one (the format stage of ./keru test), 0 when all are formatted.
set -euo pipefail
cd "$KERU_ROOT"

check=0
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi

ensure_verb_packages format

# Every macro that DebugLib.h defines for checks must be whitespace-sensitive, or the
# formatter would respace the condition texts that the images print.
missing=()
while read -r macro; do
  grep -q -E "^  - ${macro}\$" .clang-format || missing+=("$macro")
done < <(sed -n -E 's/^#define (ASSERT[A-Z_]*)\(.*/\1/p' Include/Library/DebugLib.h)
if ((${#missing[@]} > 0)); then
  die "check macros missing from WhitespaceSensitiveMacros in .clang-format: ${missing[*]}"
fi

files=("$@")
if ((${#files[@]} == 0)); then
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
  else
    mapfile -t files < <(find . -path ./build -prune -o -type f \
                           \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sed 's|^\./||' | sort)
  fi
fi
((${#files[@]} > 0)) || die "no C++ files to format"

if ((check == 0)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$KERU_JOBS" clang-format-14 -i --style=file
  echo "keru: formatted ${#files[@]} files"
  exit 0
fi

# One clang-format per file, so that parallel runs cannot interleave their reports.
mapfile -t unformatted < <(
  printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$KERU_JOBS" sh -c \
      'clang-format-14 --dry-run -Werror --style=file "$1" >/dev/null 2>&1 || echo "$1"' check |
    sort)
if ((${#unformatted[@]} > 0)); then
  printf '  %s\n' "${unformatted[@]}"
  echo "keru: ${#unformatted[@]} of ${#files[@]} C++ files are not formatted (./keru format fixes them)"
  exit 1
fi
echo "keru: all ${#files[@]} C++ files formatted"
