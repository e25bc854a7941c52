#!/usr/bin/env bash
# ./keru soak [--machine pc|q35] [--cycles N] [--smp 1|2] [--memory SIZE] [--vars FILE] [--efi]
#
# Boots Debian's Linux on the test platform and lets it sleep to RAM and wake N times in a
# row (default 25), each wake through the whole PEI resume path: relayhub, traillog,
# wakeboot, S3RestoreConfig2, the boot script executor and the 16-bit waking vector. /init
# checks the clock, the processors and the framebuffer after each wake and stops at the first
# that does not come back. Without --machine both machines run. With --efi the kernel boots
# through its own EFI stub and /init reads "PlatformConfig" through the runtime services after
# each wake. The logs stay in a directory
# of each run's own, build/host/soak-logs/TIME-PID, so that two soaks never share a file.
# Each machine boots on a copy of a seeded variable store (PlatformConfig = 1024x768), or of
# FILE with --vars FILE (only read).
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/common.bash"
cd "$KERU_ROOT"

machines=(pc q35) cycles=25 smp=1 memory= seed= scenario=linux-soak
while (($# > 0)); do
  case $1 in
    --machine | --cycles | --smp | --memory | --vars)
      (($# >= 2)) || keru_usage_error soak "$1 needs a value"
      case $1 in
        --machine) keru_check_machine soak "$2"; machines=("$2") ;;
        --cycles)
          [[ $2 =~ ^[1-9][0-9]{0,4}$ ]] || keru_usage_error soak "--cycles takes a number from 1 to 99999, not '$2'"
          cycles=$2 ;;
        --smp) keru_check_smp soak "$2"; smp=$2 ;;
        --vars)
          seed=$(keru_path "$2") || keru_usage_error soak "--vars needs a file"
          [[ -f $seed ]] || keru_usage_error soak "no variables file '$seed'" ;;
        --memory)
          memory=$(keru_memory_mib "$2" 2>&1) || keru_usage_error soak "$memory"
          ((memory >= 512)) || keru_usage_error soak "Linux needs at least 512M of memory, not ${memory}M" ;;
      esac
      shift 2 ;;
    --efi) scenario=linux-efi-soak; shift ;;
    -h | --help) keru_usage soak; exit 0 ;;
    *) keru_usage_error soak "unknown argument '$1'" ;;
  esac
done
memory_option=()
[[ -n $memory ]] && memory_option=(--memory "${memory}M")
# Ctrl-C: the harness stops its emulator, and the soak ends there (no next machine).
trap 'echo; echo "keru: soak interrupted"; exit 130' INT TERM

ensure_verb_packages run
cmake --preset images >/dev/null
cmake --build --preset images -j "$KERU_JOBS" >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$KERU_JOBS" >/dev/null
linux=$KERU_HOST_BUILD/Platform/Linux
[[ -f $linux/debian/vmlinuz && -f $linux/initramfs.cpio ]] ||
  die "no Linux kernel fetched (see the configure messages of build/host)"

source "$KERU_ROOT/Tools/keru.d/wake-times.bash"

logs=$KERU_HOST_BUILD/soak-logs/$(date +%Y%m%d-%H%M%S)-$$
echo "keru: the logs of this soak go to $logs"
mkdir -p "$logs"

# The store the soaks boot on (a copy each): the seeded one (made in this soak's directory),
# or the caller's.
mode_word=
if [[ -z $seed ]]; then
  seed=$logs/seed-1024x768.fd
  "$KERU_HOST_BUILD/Tools/VarStore/keru-vars" --seed 1024x768 "$seed" > /dev/null ||
    die "the seeded variables file could not be made"
  mode_word=" keru.mode=1024x768"
fi
[[ -f $seed ]] || die "no variables file $seed"

# About 2.5 s per cycle here, a boot of 10 s; the limit leaves room for a slow machine.
limit=$((120 + cycles * 15))
harness= watcher=
# However the soak ends, no harness (and so no emulator) and no watcher outlives it.
trap 'kill $harness $watcher 2>/dev/null || true' EXIT
status=0
for machine in "${machines[@]}"; do
  echo "keru: soak on $machine, $cycles cycle$( ((cycles == 1)) || echo s)," \
    "$smp processor$( ((smp == 1)) || echo s)"
  start=$SECONDS
  serial=$logs/$scenario-$machine.serial.log
  times=$logs/$scenario-$machine.wake-times
  # One soak at a time on a machine's logs: another one's serial log is never read as ours.
  keru_lock "$logs/linux-soak-$machine.lock" "./keru soak --machine $machine" || exit 1
  rm -f "$serial" "$times"
  bash Platform/Scripts/boot-scenario.sh --scenario "$scenario" --machine "$machine" \
    --smp "$smp" --images "$KERU_IMAGE_DIR" --core "$KERU_HOST_BUILD/Platform/Core/keru-core.elf" \
    --reset "$KERU_HOST_BUILD/Platform/Core/keru-reset.bin" --kernel "$linux/debian/vmlinuz" \
    --initramfs "$linux/initramfs.cpio" "${memory_option[@]}" --linux-words "keru.cycles=$cycles$mode_word" --vars-seed "$seed" \
    --timeout "$limit" --quiet --out "$logs" >"$logs/$scenario-$machine.verdict" 2>&1 &
  harness=$!
  watch_wakes "$serial" "$harness" "$times" &
  watcher=$!
  result=0
  wait "$harness" || result=$?
  wait "$watcher" || true
  harness= watcher=
  wake_summary "$times"
  if ((result == 0)); then
    tr -d '\r' <"$serial" | grep -E '^keru-init: [0-9]+ wakes' | tail -n 1
    echo "keru: soak on $machine: $cycles wake$( ((cycles == 1)) || echo s) in $((SECONDS - start)) s (logs in $logs)"
  else
    cat "$logs/$scenario-$machine.verdict"
    echo "keru: soak on $machine failed; the last lines of the serial port:"
    tr -d '\r' <"$serial" | tail -n 25
    status=1
  fi
done
exit $status
