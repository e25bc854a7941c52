#!/usr/bin/env bash
# ./keru setup [--machine pc|q35] [--smp 1|2] [--memory SIZE] [--vnc] [--vars FILE] [--logs DIR]
#              [--prebuilt]
#
# Boots the test platform to the KERU Settings form for a person at the keyboard: in a
# QEMU window (GTK, else SDL) when a display is there, otherwise, or with --vnc, on a VNC
# server at 127.0.0.1 whose address is printed. Move with Up/Down, Enter opens the list of
# resolutions or activates an action, Esc leaves (asking when there are changes), F10 saves
# and leaves. Once the form is left the platform boots on: the next boot's console comes up
# at the resolution chosen in the form, and a key there powers the machine off.
#
# The variables live on the machine's flash, in a file kept for the person at the keyboard:
# build/host/vars/MACHINE.fd (made blank when missing), or --vars FILE. What the form stores
# there is what the next ./keru setup comes up with; ./keru vars shows it.
#
# --logs DIR keeps the run's logs in DIR (default build/host/setup-logs); the emulator's
# monitor takes commands on the pipe DIR/setup-MACHINE.monitor.in (how the tests press keys
# and take pictures). The VNC server has no password and listens on the loopback address
# only; from another machine reach it through an SSH tunnel. --prebuilt takes the images and
# the test core as they are built (what the tests use), without building or installing.
set -euo pipefail
KERU_ROOT=${KERU_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
KERU_JOBS=${KERU_JOBS:-$(nproc 2> /dev/null || echo 2)}
cd "$KERU_ROOT"
KERU_HOST_BUILD=${KERU_HOST_BUILD:-$KERU_ROOT/build/host}
KERU_IMAGE_DIR=${KERU_IMAGE_DIR:-$KERU_ROOT/build/images}
source "$KERU_ROOT/Tools/keru.d/common.bash"

machine=pc vnc=0 logs=$KERU_HOST_BUILD/setup-logs prebuilt=0 vars= smp=1 memory_option=()
while (($# > 0)); do
  case $1 in
    --machine | --smp | --memory | --logs | --vars)
      (($# >= 2)) || keru_usage_error setup "$1 needs a value"
      case $1 in
        --machine) keru_check_machine setup "$2"; machine=$2 ;;
        --smp) keru_check_smp setup "$2"; smp=$2 ;;
        --memory)
          memory=$(keru_memory_mib "$2" 2>&1) || keru_usage_error setup "$memory"
          memory_option=(--memory "${memory}M") ;;
        --logs) logs=$(keru_path "$2") || keru_usage_error setup "--logs needs a directory" ;;
        --vars) vars=$(keru_path "$2") || keru_usage_error setup "--vars needs a file" ;;
      esac
      shift 2 ;;
    --vnc) vnc=1; shift ;;
    --prebuilt) prebuilt=1; shift ;;
    -h | --help) keru_usage setup; exit 0 ;;
    *) keru_usage_error setup "unknown argument '$1'" ;;
  esac
done
# The monitor takes the pipe's path as one option value: no commas or blanks in it.
[[ $logs =~ ^[A-Za-z0-9/._+-]+$ ]] || die "unusable log directory '$logs'"

((prebuilt)) || ensure_verb_packages setup
[[ -f Platform/Scripts/boot-scenario.sh ]] || die "the test platform is not part of this tree yet"

# A window needs a display and the emulator's GTK or SDL front end (Debian's
# qemu-system-gui); without either the form is served over VNC.
display=
if ((!vnc && !prebuilt)) && [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  ensure_verb_packages setup-window
  fronts=$(qemu-system-x86_64 -display help 2> /dev/null || true)
  if grep -qx gtk <<< "$fronts"; then
    display=gtk
  elif grep -qx sdl <<< "$fronts"; then
    display=sdl
  else
    echo "keru: the emulator has no GTK or SDL front end here; serving the form over VNC"
  fi
fi

if ((!prebuilt)); then
  echo "keru: building the images and the test core"
  cmake --preset images > /dev/null
  cmake --build --preset images -j "$KERU_JOBS" > /dev/null
  cmake --preset host > /dev/null
  cmake --build --preset host -j "$KERU_JOBS" \
    --target keru_platform keru_core_compile_commands > /dev/null
fi

# The first VNC display from :1 on whose port nobody listens; the emulator picks it itself
# (to=99), so that two runs started at once do not race for one port.
[[ -n $display ]] || display=vnc=127.0.0.1:1,to=99

# The person's variables file: made blank (erased flash) the first time.
source Platform/Scripts/flash-files.bash
[[ -n $vars ]] || vars=$KERU_HOST_BUILD/vars/$machine.fd
if [[ ! -e $vars ]]; then
  mkdir -p "$(dirname "$vars")"
  vars_blank "$vars" || die "cannot create the variables file $vars"
  echo "keru: a blank variables file for $machine: $vars"
else
  vars_file_check "$vars" 2>&1 | sed 's/^boot-scenario: /keru: /' >&2
  ((PIPESTATUS[0] == 0)) || die "$vars is not a variables file of this machine (./keru vars --reset FILE blanks one)"
  echo "keru: the variables of $machine from $vars"
fi

mkdir -p "$logs"
# One person's session per machine in a log directory at a time.
keru_lock "$logs/setup-$machine.lock" "./keru setup --machine $machine" || exit 1
serial=$logs/setup-$machine.serial.log
emulator_log=$logs/setup-$machine.qemu.log
rm -f "$serial" "$emulator_log"
bash Platform/Scripts/boot-scenario.sh --scenario setup --machine "$machine" --smp "$smp" "${memory_option[@]}" \
  --images "$KERU_IMAGE_DIR" --core "$KERU_HOST_BUILD/Platform/Core/keru-core.elf" \
  --reset "$KERU_HOST_BUILD/Platform/Core/keru-reset.bin" --out "$logs" --timeout 0 --quiet \
  --display "$display" --vars "$vars" > "$logs/setup-$machine.harness.log" 2>&1 &
harness=$!
# However this script ends, the emulator does not outlive it.
trap 'kill "$harness" 2> /dev/null || true' EXIT
trap 'exit 130' INT TERM

# Waits until the serial log has a line matching $1 or the run has ended.
wait_for_line() {
  while kill -0 "$harness" 2> /dev/null; do
    { tr -d '\r' < "$serial"; } 2> /dev/null | grep -q -- "$1" && return 0
    sleep 0.2
  done
  return 1
}

if [[ $display == vnc=* ]]; then
  # The emulator names the port it took on its error output.
  port=
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^VNC server running on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$emulator_log" 2> /dev/null |
      head -n 1 || true)
    [[ -n $port ]] && break
    kill -0 "$harness" 2> /dev/null || break
    sleep 0.1
  done
  if [[ -z $port ]]; then
    wait "$harness" || true
    cat "$logs/setup-$machine.harness.log" "$emulator_log" 2> /dev/null
    die "the emulator started no VNC server on 127.0.0.1 (logs in $logs)"
  fi
  echo "keru: the emulator's screen is a VNC server at 127.0.0.1:$port (display :$((port - 5900)))"
  echo "      connect a VNC viewer to it, for example: vncviewer 127.0.0.1::$port"
  echo "      from another machine: ssh -L $port:127.0.0.1:$port THIS-HOST, then vncviewer 127.0.0.1::$port"
else
  echo "keru: the form opens in a QEMU window ($display)"
fi
if wait_for_line '^SETUP READY'; then
  echo "keru: the KERU Settings form is up ($machine); Up/Down, Enter, Esc, F10 save and exit"
fi
if wait_for_line '^setup: the form was left'; then
  tr -d '\r' < "$serial" | grep '^setup: the form was left' | sed 's/^setup: /keru: /'
fi
if wait_for_line '^SETUP DONE'; then
  tr -d '\r' < "$serial" | grep '^setup: boot 2' | sed 's/^setup: /keru: /'
  echo "keru: press any key in the emulator's screen to power off"
fi
status=0
wait "$harness" || status=$?
if ((status != 0)); then
  cat "$logs/setup-$machine.harness.log"
  die "the setup run failed (logs in $logs)"
fi
echo "keru: powered off; logs in $logs"
