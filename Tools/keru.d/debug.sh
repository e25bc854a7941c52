#!/usr/bin/env bash
# ./keru debug [--machine pc|q35] [--batch FILE] [SCENARIO]
#
# Boots SCENARIO of the test platform (default: boot) in the emulator, held before its first
# instruction with the gdb stub waiting, and starts gdb with the symbols of the test core and
# of every image at the address where the core loads it. Set breakpoints, then continue:
#
#   (gdb) break RouterDispatch
#   (gdb) continue
#   (gdb) bt
#
# --batch FILE runs the gdb commands in FILE instead of a prompt (for scripts); the exit
# status is gdb's. The serial and debug console logs of the run stay in build/host/debug-logs.
set -euo pipefail
cd "$KERU_ROOT"

usage() { die "usage: ./keru debug [--machine pc|q35] [--batch FILE] [SCENARIO]"; }

machine=pc scenario=boot batch=()
while (($# > 0)); do
  case $1 in
    --machine) (($# >= 2)) || usage; machine=$2; shift 2 ;;
    --batch)
      (($# >= 2)) || usage
      [[ -f $2 ]] || die "no batch file '$2'"
      batch=(--batch "$(realpath -- "$2")"); shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage ;;
    *) scenario=$1; shift ;;
  esac
done
[[ $machine == pc || $machine == q35 ]] || die "--machine must be pc or q35"
[[ $scenario =~ ^[a-z0-9-]+$ ]] || die "bad scenario name '$scenario'"

ensure_verb_packages debug
[[ -f Platform/Scripts/boot-scenario.sh ]] || die "the test platform is not part of this tree yet"

# The images with their debug twins, the test core and the debug file maker.
quietly cmake --preset images
quietly cmake --build --preset images -j "$KERU_JOBS"
quietly cmake --preset host
quietly cmake --build --preset host -j "$KERU_JOBS" --target keru-debugfile keru_platform

exec bash Tools/Debug/debug-session.sh --images "$KERU_IMAGE_DIR" \
  --core "$KERU_HOST_BUILD/Platform/Core/keru-core.elf" \
  --reset "$KERU_HOST_BUILD/Platform/Core/keru-reset.bin" \
  --debugfile "$KERU_HOST_BUILD/Tools/Debug/keru-debugfile" \
  --debug-files "$KERU_IMAGE_DIR/debug" --logs "$KERU_HOST_BUILD/debug-logs" \
  --scenario "$scenario" --machine "$machine" "${batch[@]}"
