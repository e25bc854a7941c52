#!/usr/bin/env bash
# A variables file that holds no store boots: the core reports what it found, formats the
# device and cfgpanel comes up as without a preference.
#
#   vars-file-test.sh --kind random|zeros|torn --machine pc|q35 --out DIR
#                     --images DIR --core ELF --reset ROM
#
# random: 128 KiB of bytes from a fixed seed; zeros: every byte 0; torn: erased except a
# header cut short at the start (its first 9 bytes written, the rest still 0xFF).
# Ends with "damaged variables file (KIND) on MACHINE: reported, formatted, no preference".
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
kind= machine=pc out= images= core= reset=
while (($# > 0)); do
  case $1 in
    --kind) kind=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --reset) reset=$2; shift 2 ;;
    *) echo "vars-file-test: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
# One file a machine: the two machines of a kind run side by side.
file=$out/$kind-$machine.fd
case $kind in
  random) perl -e 'srand(21); print pack("C*", map { int(rand(256)) } 1 .. 131072)' > "$file" ;;
  zeros) head -c 131072 /dev/zero > "$file" ;;
  torn)
    { printf 'KERUVARS\376'; head -c $((131072 - 9)) /dev/zero | tr '\0' '\377'; } > "$file" ;;
  *) echo "vars-file-test: --kind must be random, zeros or torn" >&2; exit 2 ;;
esac
bash "$root/Platform/Scripts/boot-scenario.sh" --scenario vars-damaged --machine "$machine" \
  --images "$images" --core "$core" --reset "$reset" --out "$out" --vars-seed "$file" --quiet ||
  exit 1
serial=$out/vars-damaged-$machine.serial.log
tr -d '\r' < "$serial" | grep '^variable store: '
tr -d '\r' < "$serial" | grep -q '^variable store: .*formatting' ||
  { echo "the store's report names no format of the device"; exit 1; }
echo "damaged variables file ($kind) on $machine: reported, formatted, no preference"
