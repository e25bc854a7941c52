#!/usr/bin/env bash
# ./keru format [--check] [FILE...]
#
# Formats the C++ of the tree (every tracked .cpp, .h and .c file, or the FILEs given, which
# must be such files: anything else is refused and nothing is changed) in place with clang-format-14 and the root .clang-format. The check macros are
# whitespace-sensitive there, so what the images print never changes: formatting may be run
# blindly, over everything, at any time.
#
# --check changes nothing: it lists the files that differ from their formatted form and
# exits 1 when there is one (the format stage of ./keru test), 0 when all are formatted.
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/common.bash"
cd "$KERU_ROOT"

# The tree's C++ files, as paths below the root.
tree_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.cpp' '*.h' '*.c'
  else
    find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print |
      sed 's|^\./||' | sort
  fi
}

check=0 given=()
while (($# > 0)); do
  case $1 in
    --check) check=1 ;;
    -h | --help) keru_usage format; exit 0 ;;
    -*) keru_usage_error format "unknown argument '$1'" ;;
    *) given+=("$1") ;;
  esac
  shift
done

# Only the tree's own C++ files are formatted: a file given that is not one of them is an
# error, and nothing is changed then. What lies outside the tree is refused before the
# tree's files are listed.
files=()
if ((${#given[@]} > 0)); then
  refused=() inside=()
  for argument in "${given[@]}"; do
    path=$(keru_path "$argument")
    relative=${path#"$KERU_ROOT"/}
    if [[ ! -e $path ]]; then
      refused+=("$argument: no such file")
    elif [[ $path == "$relative" || ! -f $path ]]; then
      refused+=("$argument: not one of the tree's C++ files (tracked .cpp, .h or .c)")
    else
      inside+=("$argument" "$relative")
    fi
  done
  if ((${#inside[@]} > 0)); then
    declare -A in_tree=()
    while IFS= read -r file; do in_tree[$file]=1; done < <(tree_files)
    for ((index = 0; index < ${#inside[@]}; index += 2)); do
      if [[ -n ${in_tree[${inside[index + 1]}]:-} ]]; then
        files+=("${inside[index + 1]}")
      else
        refused+=("${inside[index]}: not one of the tree's C++ files (tracked .cpp, .h or .c)")
      fi
    done
  fi
  if ((${#refused[@]} > 0)); then
    printf 'keru format: %s\n' "${refused[@]}" >&2
    keru_usage_error format "nothing was changed"
  fi
else
  mapfile -t files < <(tree_files)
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
