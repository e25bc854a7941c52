#!/usr/bin/env bash
# Makes the seeded variables file that the runs without a settings step of their own boot on
# (a copy each): a store holding "PlatformConfig" = 1024x768, written by the test core's
# vars-seed scenario on a blank device.
#
#   make-seed.sh --file FILE --images DIR --core ELF --reset ROM
#
# Ends with "seeded variables file FILE: PlatformConfig = 1024x768"; exit status 0 then.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
file= images= core= reset=
while (($# > 0)); do
  case $1 in
    --file) file=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --reset) reset=$2; shift 2 ;;
    *) echo "make-seed: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[[ $file == /* ]] || { echo "make-seed: --file needs an absolute path" >&2; exit 2; }
source "$root/Platform/Scripts/flash-files.bash"
out=$(dirname "$file")
mkdir -p "$out"
# Made beside the file and moved in place once written, so that no run copies half a seed.
partial=$file.partial
vars_blank "$partial" || exit 1
bash "$root/Platform/Scripts/boot-scenario.sh" --scenario vars-seed --machine pc \
  --images "$images" --core "$core" --reset "$reset" --out "$out" --vars "$partial" \
  --no-console --quiet > "$out/vars-seed.log" 2>&1 ||
  { cat "$out/vars-seed.log"; rm -f "$partial"; exit 1; }
mv -f "$partial" "$file"
echo "seeded variables file $file: PlatformConfig = 1024x768"
