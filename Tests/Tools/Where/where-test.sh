#!/usr/bin/env bash
# Runs Tools/keru.d/where.sh on
#   - every fixed-line check of the tree (ASSERT*_AT_LINE (N, ...), Check...At (N, ...)),
#     found here with a plain grep, as PATH(N): it must name exactly that file and line;
#   - every assertion line that a scenario of the test platform expects on its console,
#     whole, with its condition;
#   - a table of checks at their own line and of lines that match no check.
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
where=$root/Tools/keru.d/where.sh
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_at INPUT FILE:LINE
expect_at() {
  local output status
  output=$(KERU_ROOT=$root bash "$where" "$1" 2>&1)
  status=$?
  if ((status != 0)) || [[ ${output%%$'\n'*} != "$2: "* ]]; then
    fail "'$1' gave '$output' (status $status), expected $2"
  fi
}

# expect_none INPUT STATUS MESSAGE-PATTERN
expect_none() {
  local output status
  output=$(KERU_ROOT=$root bash "$where" "$1" 2>&1)
  status=$?
  if ((status != $2)) || [[ ! $output =~ $3 ]]; then
    fail "'$1' gave '$output' (status $status), expected status $2 and /$3/"
  fi
}

fixed=0
cd "$root"
while IFS=: read -r file at site; do
  number=$(sed -E 's/.*(_AT_LINE|At)\(([0-9]+),.*/\2/' <<<"$site")
  expect_at "${file%.*}($number)" "$file:$at"
  fixed=$((fixed + 1))
done < <(grep -rn -E '(ASSERT[A-Z_]*_AT_LINE|Check[A-Za-z]*At)\([0-9]+,' \
           --include='*.cpp' --include='*.h' Arch Host Include KeruPkg MdeModulePkg MdePkg \
           Platform UefiCpuPkg)
((fixed > 0)) || fail "no fixed-line check found in the tree"

# The expected consoles are regular expressions: undo their escapes to get the printed line.
while IFS= read -r line; do
  printed=$(sed -E 's/\\([][().*+?|^$\\])/\1/g' <<<"$line")
  path=$(sed -E 's/^ASSERT ([^(]+)\(([0-9]+)\).*/\1/' <<<"$printed")
  output=$(KERU_ROOT=$root bash "$where" "$printed" 2>&1) ||
    fail "the expected console line '$printed' matched no check: $output"
  [[ $output == "$path".* ]] || fail "'$printed' led to '$output'"
done < <(grep -rh -o -E '^ASSERT [A-Za-z0-9_/]+\\\([0-9]+\\\): .*' Tests/Platform/Expected | sort -u)

expect_at 'ASSERT MdePkg/Library/PeiHobLib/HobLib(51): HobList != ((void *) 0)' \
  "MdePkg/Library/PeiHobLib/HobLib.cpp:$(grep -n -F 'ASSERT_AT_LINE(51,' MdePkg/Library/PeiHobLib/HobLib.cpp | cut -d: -f1)"

# Checks at their own line, one per form, the line taken from the source as it stands:
# FILE|the check as written|the condition it prints.
while IFS='|' read -r file check condition; do
  at=$(grep -n -F "$check" "$file" | head -n 1 | cut -d: -f1)
  [[ -n $at ]] || { fail "no '$check' in $file"; continue; }
  expect_at "ASSERT ${file%.*}($at): $condition" "$file:$at"
  expect_at "${file%.*}($at)" "$file:$at"
done <<'TABLE'
MdePkg/Library/BaseLib/LShiftU64.cpp|ASSERT (Count < 64);|Count < 64
MdePkg/Library/BaseLib/String.cpp|ASSERT (AsciiStrSize (FirstString));|AsciiStrSize (FirstString)
MdePkg/Library/BaseLib/String.cpp|ASSERT (AsciiStrSize (SecondString));|AsciiStrSize (SecondString)
KeruPkg/cfgpanel/Platform.cpp|ASSERT_EFI_ERROR (Status);|!EFI_ERROR (Status)
KeruPkg/cfgpanel/Platform.cpp|ASSERT_RETURN_ERROR (PcdStatus);|!RETURN_ERROR (PcdStatus)
TABLE
expect_at $'ASSERT MdePkg/Library/PeiHobLib/HobLib(51): HobList != ((void *) 0)\r' \
  "MdePkg/Library/PeiHobLib/HobLib.cpp:$(grep -n -F 'ASSERT_AT_LINE(51,' MdePkg/Library/PeiHobLib/HobLib.cpp | cut -d: -f1)"

# A check at line 51 that prints another condition, a line without a check, a path without a
# source file, and text that is no assertion line.
expect_none 'ASSERT MdePkg/Library/PeiHobLib/HobLib(51): HobList == ((void *) 0)' 1 \
  "no check of MdePkg/Library/PeiHobLib/HobLib\(51\) prints 'HobList == \(\(void \*\) 0\)'.*HobLib.cpp:[0-9]+: prints 'HobList != "
expect_none 'MdePkg/Library/PeiHobLib/HobLib(1)' 1 'no check in MdePkg/Library/PeiHobLib/HobLib.cpp reports line 1'
expect_none 'ASSERT MdePkg/Library/NoSuchLib/NoSuch(3): X' 1 'no source file MdePkg/Library/NoSuchLib/NoSuch'
expect_none 'ASSERT_EFI_ERROR (Status = Not Found)' 2 'not an assertion line'

if ((failures > 0)); then
  echo "keru where: $failures failures"
  exit 1
fi
echo "keru where: every check found ($fixed fixed-line checks)"
