#!/usr/bin/env bash
# A damaged variables file boots: the core reports what it found, keeps what is valid, and
# cfgpanel comes up with the "PlatformConfig" that is left or as without a preference.
#
#   vars-file-test.sh --kind KIND --machine pc|q35 --out DIR --images DIR --core ELF
#                     --reset ROM --damage keru-vars-damage --vars-tool keru-vars
#
# Files that hold no store (scenario vars-damaged: the device is formatted):
#   random        128 KiB of bytes from a fixed seed
#   zeros         every byte 0
#   torn          erased except a store's area header cut short after its state byte
# Stores with one damaged record (scenario vars-damaged-record, two boots: the first repairs,
# the second starts without a write), made by keru-vars-damage from a seeded store:
#   past-device   "KeruProbe", then "PlatformConfig" whose data size points past the device
#   bad-checksum  "PlatformConfig" with a flipped data bit, then "KeruProbe"
#   two-live      "PlatformConfig" 1280x1024, "KeruProbe", "PlatformConfig" 1024x768, both live
# Checked: the serial log (the finding, one store report a boot, what the store holds, the
# variables read back), the debug console, the file afterwards byte by byte against the
# changes keru-vars-damage names (only obsolete marks), and keru-vars's listing of it.
# Ends with "damaged variables file (KIND) on MACHINE: reported, ...".
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
kind= machine=pc out= images= core= reset= damage= vars_tool=
while (($# > 0)); do
  case $1 in
    --kind) kind=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --reset) reset=$2; shift 2 ;;
    --damage) damage=$2; shift 2 ;;
    --vars-tool) vars_tool=$2; shift 2 ;;
    *) echo "vars-file-test: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

fail() {
  echo "vars-file-test ($kind on $machine): $*"
  exit 1
}

# What each kind must show: the store's finding on the serial log (an extended regular
# expression after "variable store: "), what it then holds, the variables keru-vars lists
# afterwards, its live and obsolete records, what a later start would still repair, at how
# many boots the finding is reported, the store's starts before the first boot and in each
# boot, and the outcome for the last line.
scenario=vars-damaged-record holds='no PlatformConfig' listed='KeruProbe' left= reported=1
once='0 1 1'
case $kind in
  random | zeros | torn)
    scenario=vars-damaged finding='.*: formatting' listed= live=0 dead=0 once='0 1'
    outcome='formatted, no preference' ;;
  past-device)
    finding='a record header at 0x[0-9a-f]+ cannot be stepped over .*'
    # Nothing on flash can mark a header that gives no size: each boot finds it again.
    live=1 dead=0 left='cannot be stepped over' reported=2
    outcome='KeruProbe kept, no preference' ;;
  bad-checksum)
    finding='record "PlatformConfig" at 0x[0-9a-f]+ fails its checksum: marked obsolete'
    live=1 dead=1 outcome='the record marked obsolete, KeruProbe kept, no preference' ;;
  two-live)
    finding='record "PlatformConfig" at 0x[0-9a-f]+ has a later copy .*: marked obsolete'
    holds='PlatformConfig holds 1024x768' listed='KeruProbe PlatformConfig' live=2 dead=1
    outcome='the earlier copy marked obsolete, KeruProbe kept, 1024x768 applied' ;;
  *) echo "vars-file-test: unknown --kind '$kind'" >&2; exit 2 ;;
esac

mkdir -p "$out"
# One file a machine: the two machines of a kind run side by side.
file=$out/$kind-$machine.fd
changes=$out/$kind-$machine.changes
case $kind in
  random) perl -e 'srand(21); print pack("C*", map { int(rand(256)) } 1 .. 131072)' > "$file" ;;
  zeros) head -c 131072 /dev/zero > "$file" ;;
  *) "$damage" "$kind" "$file" > "$changes" || fail "keru-vars-damage could not make the file" ;;
esac

options=()
[[ $scenario == vars-damaged-record ]] &&
  options+=(--expect-console "$root/Tests/Platform/Expected/vars-damaged-record.console")
bash "$root/Platform/Scripts/boot-scenario.sh" --scenario "$scenario" --machine "$machine" \
  --images "$images" --core "$core" --reset "$reset" --out "$out" --vars-seed "$file" --quiet \
  "${options[@]}" || exit 1
serial=$(tr -d '\r' < "$out/$scenario-$machine.serial.log")
after=$out/$scenario-$machine.vars.fd
grep '^variable store: ' <<<"$serial"

# The store's finding: at the first boot (and at the next when it cannot be repaired).
findings=$(grep -Ec "^variable store: $finding\$" <<<"$serial")
((findings == reported)) || fail "the store reported its finding $findings times, not $reported"
# The store's closing report line counted before the first boot and within each boot.
starts=$(awk '/^boot [0-9]+: DXE core up/ { boot++ }
              /^variable store: area [01], generation [0-9]+: / { count[boot]++ }
              END { for (b = 0; b <= boot; b++) printf "%s%d", (b ? " " : ""), count[b] }' \
         <<<"$serial")
[[ $starts == "$once" ]] ||
  fail "the store did not start once a boot (starts before and in each boot: $starts, not $once)"

if [[ $scenario == vars-damaged-record ]]; then
  first_boot=$(sed -n '/^boot 2: DXE core up/q; p' <<<"$serial")
  grep -Eq "^variable store: $finding\$" <<<"$first_boot" ||
    fail "the finding was not reported at the first boot"
  ! grep -q '^variable store: .*formatting' <<<"$serial" || fail "the store was formatted"
  (($(grep -cx "variable store: $holds" <<<"$serial") == 2)) ||
    fail "the store does not say '$holds' at both boots"
  for name in $listed; do
    (($(grep -Ec "^  ok   boot [12]: variable \"$name\" .* reads back" <<<"$serial") == 2)) ||
      fail "\"$name\" does not read back at both boots"
  done
  # The file: the start changed exactly the bytes keru-vars-damage names, nothing else.
  expected=$(<"$changes")
  found=$(cmp -l "$file" "$after" | awk '{ print $1, $2, $3 }')
  [[ $found == "$expected" ]] ||
    fail "the file changed otherwise than by the obsolete marks (cmp -l: '${found}', wanted '${expected}')"
  programmed=$(wc -l < "$changes")
  grep -qx "variables flash at boot 1: programmed bytes $programmed, erased blocks 0" <<<"$serial" ||
    fail "the start did not program $programmed bytes and erase nothing"
fi

# keru-vars reads the file afterwards as a store with the expected variables.
listing=$("$vars_tool" "$after") || fail "keru-vars does not read the file afterwards as a store"
grep -qx "  records: $((live + dead)) ($live live, $dead obsolete)" <<<"$listing" ||
  fail "keru-vars lists other records than $live live and $dead obsolete: $(grep records: <<<"$listing")"
names=$(grep -Eo '^  "[^"]+"' <<<"$listing" | tr -d ' "' | sort | xargs)
[[ $names == "$listed" ]] || fail "keru-vars lists '$names', not '$listed'"
if [[ $holds == *1024x768 ]]; then
  grep -qx '    resolution: 1024x768' <<<"$listing" || fail "keru-vars shows no 1024x768 choice"
fi
if [[ -n $left ]]; then
  grep -q "^    .*$left" <<<"$listing" || fail "keru-vars does not show what is left to repair"
else
  ! grep -q 'a start would repair' <<<"$listing" || fail "keru-vars finds more to repair"
fi
echo "damaged variables file ($kind) on $machine: reported, $outcome"
