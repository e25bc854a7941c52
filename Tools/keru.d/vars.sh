#!/usr/bin/env bash
# ./keru vars [--machine pc|q35] [--reset | --seed WIDTHxHEIGHT] [FILE]
#
# A variables file of the test platform (the machine's variables flash): lists its variables
# (name, vendor GUID, attributes, size, the data in hex, "PlatformConfig" as WIDTHxHEIGHT) and
# the store's state; --reset blanks it, --seed WIDTHxHEIGHT writes a store holding that
# resolution choice. FILE is by default the file of ./keru setup for the machine,
# build/host/vars/MACHINE.fd. A file that an emulator uses is not written. keru-vars
# (Tools/VarStore) does the work with the store code of the core.
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/common.bash"
cd "$KERU_ROOT"

machine=pc action=() file=
while (($# > 0)); do
  case $1 in
    --machine | --seed)
      (($# >= 2)) || keru_usage_error vars "$1 needs a value"
      case $1 in
        --machine) keru_check_machine vars "$2"; machine=$2 ;;
        --seed)
          ((${#action[@]} == 0)) || keru_usage_error vars "--reset and --seed exclude each other"
          [[ $2 =~ ^[1-9][0-9]{0,4}x[1-9][0-9]{0,4}$ ]] ||
            keru_usage_error vars "--seed takes WIDTHxHEIGHT such as 1024x768, not '$2'"
          action=(--seed "$2") ;;
      esac
      shift 2 ;;
    --reset)
      ((${#action[@]} == 0)) || keru_usage_error vars "--reset and --seed exclude each other"
      action=(--reset); shift ;;
    -h | --help) keru_usage vars; exit 0 ;;
    -*) keru_usage_error vars "unknown argument '$1'" ;;
    *)
      [[ -z $file ]] || keru_usage_error vars "one FILE at most"
      file=$(keru_path "$1") || keru_usage_error vars "no FILE '$1'"
      shift ;;
  esac
done
[[ -n $file ]] || file=$KERU_HOST_BUILD/vars/$machine.fd

ensure_verb_packages vars
quietly cmake --preset host
quietly cmake --build --preset host -j "$KERU_JOBS" --target keru-vars keru_core_compile_commands
tool=$KERU_HOST_BUILD/Tools/VarStore/keru-vars

if ((${#action[@]} > 0)); then
  mkdir -p "$(dirname "$file")"
  # The lock every emulator run holds on its variables file (Platform/Scripts/flash-files.bash).
  if [[ -e $file ]]; then
    exec {lock}< "$file"
    flock -n "$lock" || die "$file is in use by an emulator run; not written"
  fi
fi
exec "$tool" "${action[@]}" "$file"
