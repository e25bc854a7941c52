#!/usr/bin/env bash
# ./keru soak [--machine pc|q35] [--cycles N] [--smp 1|2]
#
# Boots Debian's Linux on the test platform and lets it sleep to RAM and wake N times in a
# row (default 25), each wake through the whole PEI resume path: relayhub, traillog,
# wakeboot, S3RestoreConfig2, the boot script executor and the 16-bit waking vector. /init
# checks the clock, the processors and the framebuffer after each wake and stops at the first
# that does not come back. Without --machine both machines run. The logs stay in
# build/host/soak-logs.
set -euo pipefail
cd "$KERU_ROOT"

usage() { die "usage: ./keru soak [--machine pc|q35] [--cycles N] [--smp 1|2]"; }

machines=(pc q35) cycles=25 smp=1
while (($# > 0)); do
  case $1 in
    --machine) (($# >= 2)) || usage; machines=("$2"); shift 2 ;;
    --cycles) (($# >= 2)) || usage; cycles=$2; shift 2 ;;
    --smp) (($# >= 2)) || usage; smp=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) usage ;;
  esac
done
[[ ${machines[0]} == pc || ${machines[0]} == q35 ]] || die "--machine must be pc or q35"
[[ $cycles =~ ^[1-9][0-9]{0,4}$ ]] || die "--cycles must be a number from 1 to 99999"
[[ $smp == 1 || $smp == 2 ]] || die "--smp must be 1 or 2"

ensure_verb_packages run
cmake --preset images >/dev/null
cmake --build --preset images -j "$KERU_JOBS" >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$KERU_JOBS" >/dev/null
linux=$KERU_HOST_BUILD/Platform/Linux
[[ -f $linux/debian/vmlinuz && -f $linux/initramfs.cpio ]] ||
  die "no Linux kernel fetched (see the configure messages of build/host)"

# About 2.5 s per cycle here, a boot of 10 s; the limit leaves room for a slow machine.
limit=$((120 + cycles * 15))
status=0
for machine in "${machines[@]}"; do
  echo "keru: soak on $machine, $cycles cycles, $smp processor(s)"
  start=$SECONDS
  if bash Platform/Scripts/boot-scenario.sh --scenario linux-soak --machine "$machine" \
      --smp "$smp" --images "$KERU_IMAGE_DIR" --core "$KERU_HOST_BUILD/Platform/Core/keru-core.elf" \
      --reset "$KERU_HOST_BUILD/Platform/Core/keru-reset.bin" --kernel "$linux/debian/vmlinuz" \
      --initramfs "$linux/initramfs.cpio" --linux-words "keru.cycles=$cycles" --timeout "$limit" \
      --quiet --out "$KERU_HOST_BUILD/soak-logs"; then
    serial=$KERU_HOST_BUILD/soak-logs/linux-soak-$machine.serial.log
    tr -d '\r' < "$serial" | grep -E '^keru-init: (wake [0-9]+: [0-9]+ s asleep|[0-9]+ wakes)' | tail -n 3
    echo "keru: soak on $machine: $cycles wakes in $((SECONDS - start)) s"
  else
    serial=$KERU_HOST_BUILD/soak-logs/linux-soak-$machine.serial.log
    echo "keru: soak on $machine failed; the last lines of the serial port:"
    tr -d '\r' < "$serial" | tail -n 25
    status=1
  fi
done
exit $status
