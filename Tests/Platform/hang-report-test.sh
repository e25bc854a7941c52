#!/usr/bin/env bash
# A module that hangs is reported where it hangs: a copy of the images with wakeboot patched to
# jump to itself at the first byte of S3RestoreConfig2 (EB FE), booted in the short S3
# scenarios under their normal limit. Each must fail with the hang detector's line naming the
# function, the last status code and the paths of its logs, instead of waiting out its limit.
#
#   hang-report-test.sh --machine pc|q35 --out DIR --images DIR --core ELF --reset ROM
#
# Ends with "hang reported in every S3 scenario on MACHINE" on success.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
machine=pc out= images= core= reset=
while (($# > 0)); do
  case $1 in
    --machine) machine=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --reset) reset=$2; shift 2 ;;
    *) echo "hang-report-test: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$out"
mkdir -p "$out/images"
cp "$images"/*.efi "$images"/*.map "$out/images/" || fail "no images in $images"
patched=$out/images/wakeboot.efi

# S3RestoreConfig2's address from the link map, then its file offset from the section table.
base=$(awk '/Preferred load address is/ { print $NF; exit }' "$out/images/wakeboot.map")
address=$(awk '$2 ~ /^[?]S3RestoreConfig2@/ { print $3; exit }' "$out/images/wakeboot.map")
[[ -n $base && -n $address ]] || fail "no S3RestoreConfig2 in wakeboot.map"
rva=$((16#$address - 16#$base))
field() { od -An -tu"$2" -j "$1" -N "$2" "$patched" | tr -d ' '; }
header=$(field 60 4)
sections=$(field $((header + 6)) 2)
table=$((header + 24 + $(field $((header + 20)) 2)))
offset=
for ((index = 0; index < sections; index++)); do
  entry=$((table + index * 40))
  size=$(field $((entry + 8)) 4) start=$(field $((entry + 12)) 4) raw=$(field $((entry + 20)) 4)
  ((rva >= start && rva < start + size)) && offset=$((rva - start + raw))
done
[[ -n $offset ]] || fail "S3RestoreConfig2 (RVA 0x$(printf %X $rva)) lies in no section"
printf '\xeb\xfe' | dd of="$patched" bs=1 seek="$offset" conv=notrunc status=none
echo "wakeboot patched: EB FE at S3RestoreConfig2 (RVA 0x$(printf %X $rva), file offset 0x$(printf %X "$offset"))"

# The S3 scenarios of ./keru run, and the plainest resume; all at once.
runs=("s3-sleep" "s3-smm-64 --smp 2" "s3-resume")
for run in "${runs[@]}"; do
  read -r -a words <<< "$run"
  bash "$root/Platform/Scripts/boot-scenario.sh" --scenario "${words[0]}" "${words[@]:1}" \
    --machine "$machine" --images "$out/images" --core "$core" --reset "$reset" \
    --out "$out/logs" --quiet > "$out/${words[0]}.out" 2>&1 &
done
wait

for run in "${runs[@]}"; do
  name=${run%% *}
  report=$out/$name.out
  grep -q "passed$" "$report" && fail "$name passed with a wakeboot that hangs"
  grep -qE '^watchdog: the processor keeps running the loop at 0x[0-9A-F]+ \(wakeboot\+0x[0-9A-F]+ \[S3RestoreConfig2\+0x0\]\)$' \
    <(sed 's/^ *//' "$report") || { cat "$report"; fail "$name: no hang reported in S3RestoreConfig2"; }
  grep -q '^last status code' <(sed 's/^ *//' "$report") || { cat "$report"; fail "$name: no last status code"; }
  grep -q "^logs: $out/logs/$name-$machine.serial.log$" "$report" || { cat "$report"; fail "$name: no paths of its logs"; }
  grep -q 'did not finish within' "$report" && fail "$name waited out its limit"
  echo "$name: $(sed 's/^ *//' "$report" | grep '^watchdog: ')"
done
echo "hang reported in every S3 scenario on $machine"
