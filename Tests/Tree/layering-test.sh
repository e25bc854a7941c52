#!/usr/bin/env bash
# Fails on every #include that crosses a layer the wrong way:
#   - a file outside Tests/ that includes from Tests/;
#   - a file outside Tests/, Bench/, Fuzz/ and Host/Testing/ that includes Host/Testing/
#     (module code, the base library, the doubles, the tools and the test platform stay free
#     of test support).
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
cd "$root" || exit 2

sources() {
  find . -path ./build -prune -o -path ./.git -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.S' \) -print | sed 's|^\./||'
}

failures=0
while IFS= read -r file; do
  case $file in
    Tests/*) continue ;;
  esac
  while IFS= read -r hit; do
    echo "FAIL: $file:$hit includes test code from Tests/"
    failures=$((failures + 1))
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Tests/' "$file")
  case $file in
    Bench/* | Fuzz/* | Host/Testing/*) continue ;;
  esac
  while IFS= read -r hit; do
    echo "FAIL: $file:$hit includes test support (Host/Testing) outside tests, benchmarks and fuzzers"
    failures=$((failures + 1))
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Host/Testing/' "$file")
done < <(sources)

if ((failures > 0)); then
  echo "layering: $failures includes out of place"
  exit 1
fi
echo "layering: every include in its place"
