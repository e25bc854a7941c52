#!/usr/bin/env bash
# A module that hangs is reported where it hangs: copies of the images with one image patched to
# jump to itself (EB FE) at the first byte of a function: wakeboot at S3RestoreConfig2 in the
# short S3 scenarios, relayhub at its entry in a PEI boot, cfgpanel at its entry under DXE,
# each under its normal limit. Each must fail with the hang detector's line naming the
# function, the last status code and the paths of its logs, instead of waiting out its limit.
#
#   hang-report-test.sh --machine pc|q35 --out DIR --images DIR --core ELF --reset ROM
#
# Ends with "hang reported in every scenario on MACHINE" on success.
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
mkdir -p "$out"

# patch DIR IMAGE FUNCTION: a copy of the images in DIR with EB FE (a jump to itself) at the
# first byte of IMAGE's FUNCTION, found in the link map and placed by the section table.
patch() {
  local dir=$out/$1 image=$2 function=$3 file base address rva header sections table offset=
  mkdir -p "$dir"
  cp "$images"/*.efi "$images"/*.map "$dir/" || fail "no images in $images"
  file=$dir/$image.efi
  base=$(awk '/Preferred load address is/ { print $NF; exit }' "$dir/$image.map")
  address=$(awk -v name="$function" '$2 == name || index($2, "?" name "@") == 1 { print $3; exit }' "$dir/$image.map")
  [[ -n $base && -n $address ]] || fail "no $function in $image.map"
  rva=$((16#$address - 16#$base))
  field() { od -An -tu"$2" -j "$1" -N "$2" "$file" | tr -d ' '; }
  header=$(field 60 4)
  sections=$(field $((header + 6)) 2)
  table=$((header + 24 + $(field $((header + 20)) 2)))
  local index entry size start raw
  for ((index = 0; index < sections; index++)); do
    entry=$((table + index * 40))
    size=$(field $((entry + 8)) 4) start=$(field $((entry + 12)) 4) raw=$(field $((entry + 20)) 4)
    ((rva >= start && rva < start + size)) && offset=$((rva - start + raw))
  done
  [[ -n $offset ]] || fail "$function (RVA 0x$(printf %X $rva)) lies in no section of $image"
  printf '\xeb\xfe' | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
  echo "$1: $image patched, EB FE at $function (RVA 0x$(printf %X $rva))"
}
patch wakeboot-hangs wakeboot S3RestoreConfig2
patch relayhub-hangs relayhub RelayhubEntry
patch cfgpanel-hangs cfgpanel DriverEntry
patch bootos-hangs wakeboot S3ResumeBootOs

# The S3 scenarios of ./keru run and the plainest resume (wakeboot hangs in S3RestoreConfig2),
# a PEI boot (relayhub at its entry), the DXE settings (cfgpanel at its entry), and a resume
# that hangs after its first status code (in S3ResumeBootOs); all at once.
# Each run: scenario, copy, image and function patched, options.
runs=("s3-sleep wakeboot-hangs wakeboot S3RestoreConfig2"
      "s3-smm-64 wakeboot-hangs wakeboot S3RestoreConfig2 --smp 2"
      "s3-resume wakeboot-hangs wakeboot S3RestoreConfig2"
      "boot relayhub-hangs relayhub RelayhubEntry"
      "dxe-settings cfgpanel-hangs cfgpanel DriverEntry"
      "s3-resume-16bit bootos-hangs wakeboot S3ResumeBootOs")
for run in "${runs[@]}"; do
  read -r -a words <<< "$run"
  bash "$root/Platform/Scripts/boot-scenario.sh" --scenario "${words[0]}" "${words[@]:4}" \
    --machine "$machine" --images "$out/${words[1]}" --core "$core" --reset "$reset" \
    --out "$out/logs" --quiet > "$out/${words[0]}.out" 2>&1 &
done
wait

for run in "${runs[@]}"; do
  read -r name copy image function _ <<< "$run"
  report=$out/$name.out
  grep -q "passed$" "$report" && fail "$name passed with a wakeboot that hangs"
  grep -qE "^watchdog: the processor keeps running the loop at 0x[0-9A-F]+ \\($image\\+0x[0-9A-F]+ \\[$function\\+0x0\\]\\)\$" \
    <(sed 's/^ *//' "$report") || { cat "$report"; fail "$name: no hang reported in $function"; }
  grep -q '^last status code' <(sed 's/^ *//' "$report") || { cat "$report"; fail "$name: no last status code"; }
  grep -q "^logs: $out/logs/$name-$machine.serial.log$" "$report" || { cat "$report"; fail "$name: no paths of its logs"; }
  grep -q 'did not finish within' "$report" && fail "$name waited out its limit"
  if [[ $function == S3ResumeBootOs ]]; then
    grep -qE '^last status code in the MemoryLog, record [0-9]+: type 0x00000001 \(progress\), value 0x03031005 \(.*S3 boot script\), instance 0$' \
      <(sed 's/^ *//' "$report") || { cat "$report"; fail "$name: the last status code is not the boot script's, decoded"; }
  fi
  echo "$name: $(sed 's/^ *//' "$report" | grep '^watchdog: ')"
done
echo "hang reported in every scenario on $machine"
