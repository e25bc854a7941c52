#!/usr/bin/env bash
# ./keru powercut [--machine pc|q35] [--cuts N] [--seed S] [--out DIR] [--prebuilt]
#
# Cuts the power N times (default 200) while the test platform writes "PlatformConfig" again
# and again, each time with a width one larger, beside 16 other variables of 1 KiB that every reclaim
# must carry over. Each cut kills the emulator (SIGKILL) after a delay drawn from the seed
# (default 1), and the next boot runs on the same variables file. That boot must find a valid
# store, every other variable intact, and "PlatformConfig" at the last width whose
# SetVariable returned or at the next one (the write the cut fell into): anything else is a
# lost setting. Ends with one line: the cuts made, those that fell inside a write and inside
# a reclaim, how often the value found was the last written or the next, and the settings
# lost; exit status 0 when none was lost and every boot found a valid store.
#
# The logs and the variables file stay in DIR (default build/host/powercut-logs/MACHINE).
# --prebuilt takes the images and the test core as they are built (what the tests use).
set -euo pipefail
KERU_ROOT=${KERU_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
KERU_JOBS=${KERU_JOBS:-$(nproc 2> /dev/null || echo 2)}
cd "$KERU_ROOT"
KERU_HOST_BUILD=${KERU_HOST_BUILD:-$KERU_ROOT/build/host}
KERU_IMAGE_DIR=${KERU_IMAGE_DIR:-$KERU_ROOT/build/images}
source "$KERU_ROOT/Tools/keru.d/common.bash"

machine=pc cuts=200 seed=1 out= prebuilt=0
while (($# > 0)); do
  case $1 in
    --machine | --cuts | --seed | --out)
      (($# >= 2)) || keru_usage_error powercut "$1 needs a value"
      case $1 in
        --machine) keru_check_machine powercut "$2"; machine=$2 ;;
        --cuts)
          [[ $2 =~ ^[1-9][0-9]{0,4}$ ]] ||
            keru_usage_error powercut "--cuts takes a number from 1 to 99999, not '$2'"
          cuts=$2 ;;
        --seed)
          [[ $2 =~ ^[0-9]{1,9}$ ]] || keru_usage_error powercut "--seed takes a number, not '$2'"
          seed=$2 ;;
        --out)
          out=$(keru_path "$2") || keru_usage_error powercut "--out needs a directory"
          [[ ! -e $out || -d $out ]] || keru_usage_error powercut "--out $out is not a directory" ;;
      esac
      shift 2 ;;
    --prebuilt) prebuilt=1; shift ;;
    -h | --help) keru_usage powercut; exit 0 ;;
    *) keru_usage_error powercut "unknown argument '$1'" ;;
  esac
done
[[ -n $out ]] || out=$KERU_HOST_BUILD/powercut-logs/$machine

if ((!prebuilt)); then
  ensure_verb_packages run
  # One line while it builds; the build's own lines only when it fails (all of them).
  echo "keru: building the images and the test core"
  quietly cmake --preset images
  quietly cmake --build --preset images -j "$KERU_JOBS"
  quietly cmake --preset host
  quietly cmake --build --preset host -j "$KERU_JOBS" \
    --target keru_platform keru_core_compile_commands
fi

mkdir -p "$out"
source Platform/Scripts/flash-files.bash
vars=$out/powercut-$machine.fd
vars_blank "$vars"
boot=(bash Platform/Scripts/boot-scenario.sh --machine "$machine" --images "$KERU_IMAGE_DIR"
      --core "$KERU_HOST_BUILD/Platform/Core/keru-core.elf"
      --reset "$KERU_HOST_BUILD/Platform/Core/keru-reset.bin" --out "$out" --vars "$vars" --quiet)

# The store to cut on: the other variables and PlatformConfig at width 1, written uncut.
"${boot[@]}" --scenario powercut-prepare > "$out/prepare.log" 2>&1 ||
  { cat "$out/prepare.log"; die "the power cuts' store could not be prepared (logs in $out)"; }
serial=$out/powercut-$machine.serial.log

# What a boot found: sets found (a width, or none), found_generation and ballast.
read_found() {
  local line
  line=$(tr -d '\r' < "$1" | grep -m 1 -E '^FOUND ' || true)
  found= found_generation= ballast=
  [[ $line =~ ^FOUND\ ([0-9]+|none)\ generation\ ([0-9]+)\ ballast\ ([0-9]+/[0-9]+)$ ]] || return 1
  found=${BASH_REMATCH[1]} found_generation=${BASH_REMATCH[2]} ballast=${BASH_REMATCH[3]}
}

# The first boot's value is the one the preparation wrote.
read_found "$out/powercut-prepare-$machine.serial.log" || die "the preparation reported no value"
last=$found next= next_reclaims=0 generation=$found_generation
inside_write=0 inside_reclaim=0 found_last=0 found_next=0 lost=0 invalid=0 judged_cut=0
RANDOM=$seed

# judge LOG: the boot whose log this is found what the cut before it left.
judge() {
  local log=$1 report
  if ! read_found "$log" || [[ $found == none || $ballast != 16/16 ]]; then
    echo "keru: after cut $cut: no valid store with every variable (${found:-no report}, ballast ${ballast:-?})"
    tr -d '\r' < "$log" | grep -E '^(variable store|  FAIL|FOUND)' | sed 's/^/  /'
    invalid=$((invalid + 1))
    return 1
  fi
  if [[ -n $next ]]; then
    inside_write=$((inside_write + 1))
    # A cut inside the write's reclaim: before its switch the generation is still the old
    # one; after it, the boot finishes the reclaim and says so.
    report=$(tr -d '\r' < "$log" | grep -c 'reclaim' || true)
    if ((next_reclaims)) && ((found_generation == generation || report > 0)); then
      inside_reclaim=$((inside_reclaim + 1))
    fi
  fi
  if [[ $found == "$last" ]]; then
    # The first boot follows the uncut preparation: no cut to count.
    ((judged_cut == 0)) || found_last=$((found_last + 1))
  elif [[ -n $next && $found == "$next" ]]; then
    found_next=$((found_next + 1))
  else
    echo "keru: after cut $cut: PlatformConfig width $found, expected $last${next:+ or $next}"
    lost=$((lost + 1))
  fi
  last=$found next= next_reclaims=0 generation=$found_generation
}

# learn LOG: what the writer reported before the cut: the last width written and the write
# under way.
learn() {
  local text line whole=(cat)
  # Whole lines only: the cut may have come in the middle of one.
  [[ -n $(tail -c 1 "$1") ]] && whole=(head -n -1)
  text=$("${whole[@]}" < "$1" | tr -d '\r' | grep -E '^(WRITE|WROTE) ' || true)
  [[ -n $text ]] || return 0
  line=$(grep '^WROTE ' <<< "$text" | tail -n 1 || true)
  if [[ $line =~ ^WROTE\ ([0-9]+)\ generation\ ([0-9]+)$ ]]; then
    last=${BASH_REMATCH[1]} generation=${BASH_REMATCH[2]}
  fi
  line=$(tail -n 1 <<< "$text")
  if [[ $line =~ ^WRITE\ ([0-9]+)( reclaim)?$ ]]; then
    next=${BASH_REMATCH[1]}
    if [[ -n ${BASH_REMATCH[2]} ]]; then next_reclaims=1; fi
  fi
}

start=$SECONDS
pidfile=$out/powercut-$machine.pid
for ((cut = 1; cut <= cuts; cut++)); do
  # From 0.4 to 3.4 s after the emulator started: some cuts fall into the boot and the
  # store's start, most into the writes.
  delay=$((400 + RANDOM % 3000))
  rm -f "$pidfile"
  "${boot[@]}" --scenario powercut --timeout 120 > "$out/cut.log" 2>&1 &
  harness=$!
  for ((tries = 0; tries < 200; tries++)); do
    [[ -s $pidfile ]] && break
    kill -0 "$harness" 2> /dev/null || break
    sleep 0.05
  done
  if [[ -s $pidfile ]]; then
    emulator=$(cat "$pidfile")
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    # Only the emulator of this run, on this variables file (it may have ended by itself).
    if { tr '\0' ' ' < "/proc/$emulator/cmdline"; } 2> /dev/null | grep -qF -- "file=$vars "; then
      kill -KILL "$emulator" 2> /dev/null || true
    fi
  elif kill -0 "$harness" 2> /dev/null; then
    kill "$harness" 2> /dev/null || true
    wait "$harness" || true
    cat "$out/cut.log"
    die "the emulator did not start (cut $cut)"
  fi
  wait "$harness" || true
  # A boot that got as far as its report judges the cut before it; one cut before that
  # leaves the expectation as it was (the store's start may have been cut in its repairs).
  if tr -d '\r' < "$serial" | grep -q '^FOUND '; then
    judge "$serial" || true
    judged_cut=$cut
  fi
  learn "$serial"
  cp "$serial" "$out/cut-$cut.serial.log"
done
"${boot[@]}" --scenario powercut-check > "$out/check.log" 2>&1 || true
cut=$((cuts + 1))
judge "$out/powercut-check-$machine.serial.log" || true

echo "powercut on $machine (seed $seed, $((SECONDS - start)) s): $cuts cut$( ((cuts == 1)) || echo s)," \
  "$inside_write inside a write," \
  "$inside_reclaim inside a reclaim; found last-written $found_last / next $found_next;" \
  "stores that did not boot $invalid; lost $lost"
((lost == 0 && invalid == 0))
