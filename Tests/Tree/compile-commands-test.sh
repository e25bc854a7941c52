#!/usr/bin/env bash
# Every C++ source of the test core (Platform/Core/**/*.cpp) has an entry in the compile command
# database, compiled for the core's freestanding target, and the database stays one JSON array.
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    --database) database=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
failures=0
[[ -f $database ]] || { echo "no $database"; exit 1; }
if [[ $(head -c 1 "$database") != "[" || $(tail -c 2 "$database" | head -c 1) != "]" ]]; then
  echo "FAIL: $database is not one JSON array"
  failures=$((failures + 1))
fi
shopt -s globstar
for source in "$root"/Platform/Core/**/*.cpp; do
  entry=$(grep -F -A 3 "\"file\" : \"$source\"" "$database"; grep -F -B 3 "\"file\" : \"$source\"" "$database")
  if [[ -z $entry ]]; then
    echo "FAIL: no compile command for $source"
    failures=$((failures + 1))
  elif [[ $entry != *--target=x86_64-unknown-elf* ]]; then
    echo "FAIL: $source is listed without the test core's target"
    failures=$((failures + 1))
  fi
done
((failures == 0)) || { echo "compile commands: $failures failures"; exit 1; }
echo "compile commands: every test core source listed"
