#!/usr/bin/env bash
# ./keru debug [--machine pc|q35] [--smp 1|2] [--memory SIZE] [--vars FILE] [--batch FILE] [SCENARIO]
#
# Boots SCENARIO of the test platform (default: boot; ./keru scenarios lists them) in the
# emulator, held before its first instruction with the gdb stub waiting, and starts gdb with
# the symbols of the test core and of every image at the address where the core loads it. Set
# breakpoints, then continue:
#
#   (gdb) break RouterDispatch
#   (gdb) continue
#   (gdb) bt
#
# --batch FILE runs the gdb commands in FILE instead of a prompt (for scripts). The exit status
# is the scenario's verdict when it ran to its end under gdb (0 when it passed), gdb's
# otherwise. A Linux scenario (linux-s3) gets Debian's kernel and our initramfs, so gdb
# follows the real resume path. The serial and debug console logs of the run stay in
# build/host/debug-logs.
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/common.bash"
source "$KERU_ROOT/Platform/Scripts/scenarios.bash"
cd "$KERU_ROOT"

machine=pc scenario=boot batch=() smp= memory= vars=
while (($# > 0)); do
  case $1 in
    --machine | --smp | --memory | --vars | --batch)
      (($# >= 2)) || keru_usage_error debug "$1 needs a value"
      case $1 in
        --machine) keru_check_machine debug "$2"; machine=$2 ;;
        --smp) keru_check_smp debug "$2"; smp=$2 ;;
        --memory) memory=$(keru_memory_mib "$2" 2>&1) || keru_usage_error debug "$memory" ;;
        --vars)
          vars=$(keru_path "$2") || keru_usage_error debug "--vars needs a file"
          [[ -f $vars ]] || keru_usage_error debug "no variables file '$vars'" ;;
        --batch)
          file=$(keru_path "$2") || keru_usage_error debug "--batch needs a file"
          [[ -f $file ]] || keru_usage_error debug "no batch file '$file'"
          batch=(--batch "$file") ;;
      esac
      shift 2 ;;
    -h | --help) keru_usage debug; exit 0 ;;
    -*) keru_usage_error debug "unknown argument '$1'" ;;
    *) scenario=$1; shift ;;
  esac
done
check_scenario debug "$scenario" "$smp" "$memory"
[[ $need_kind != person ]] || keru_usage_error debug "scenario '$scenario' waits for a person: use ./keru setup"
harness=(--smp "${smp:-${need_processors%-*}}")
[[ -n $memory ]] && harness+=(--memory "${memory}M")
# The run boots on a copy of --vars FILE (only read), else on a blank store of its own.
[[ -n $vars ]] && harness+=(--vars-seed "$vars")
[[ $need_kind == readonly ]] && harness+=(--vars-readonly)

# One session at a time on the debug logs (and the gdb files beside the images).
keru_lock "$KERU_HOST_BUILD/debug-logs/.lock" "./keru debug $scenario" || exit 1

ensure_verb_packages debug
[[ -f Platform/Scripts/boot-scenario.sh ]] || die "the test platform is not part of this tree yet"

# The images with their debug twins, the test core and the debug file maker (and the
# initramfs of a Linux scenario).
targets=(keru-debugfile keru_platform keru_core_compile_commands)
quietly cmake --preset images
quietly cmake --build --preset images -j "$KERU_JOBS"
quietly cmake --preset host
if [[ $need_kind == linux ]]; then
  read -r initramfs_target initramfs < <(scenario_initramfs "$scenario" "$KERU_HOST_BUILD/Platform/Linux")
  if ninja -C "$KERU_HOST_BUILD" -t query "$initramfs_target" >/dev/null 2>&1; then
    targets+=("$initramfs_target")
  fi
fi
quietly cmake --build --preset host -j "$KERU_JOBS" --target "${targets[@]}"
if [[ $need_kind == linux ]]; then
  linux=$KERU_HOST_BUILD/Platform/Linux
  [[ -f $linux/debian/vmlinuz && -f $initramfs ]] ||
    die "no Linux kernel fetched (see the configure messages of build/host)"
  harness+=(--kernel "$linux/debian/vmlinuz" --initramfs "$initramfs")
fi

exec bash Tools/Debug/debug-session.sh --images "$KERU_IMAGE_DIR" \
  --core "$KERU_HOST_BUILD/Platform/Core/keru-core.elf" \
  --reset "$KERU_HOST_BUILD/Platform/Core/keru-reset.bin" \
  --debugfile "$KERU_HOST_BUILD/Tools/Debug/keru-debugfile" \
  --debug-files "$KERU_IMAGE_DIR/debug" --logs "$KERU_HOST_BUILD/debug-logs" \
  --scenario "$scenario" --machine "$machine" "${harness[@]}" "${batch[@]}"
