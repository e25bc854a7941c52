#!/usr/bin/env bash
# ./keru setup --vnc as a person uses it, with nothing beyond bash: the VNC server it names
# answers the RFB hand-shake (RFC 6143: version, security type None, the server's init with
# the screen size); keys sent through the emulator's monitor drive the form to 1024x768 and
# "Commit Changes and Exit"; screendumps show the form, then the next boot at 1024x768. A
# second ./keru setup on the same variables file then comes up with 1024x768.
#
#   setup-vnc-test.sh --machine pc|q35 --out DIR
#
# Needs the images and the test core built (KERU_IMAGE_DIR, KERU_HOST_BUILD). Ends with
# "setup over VNC on MACHINE: form served, 1024x768 stored and shown" on success.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
machine=pc out=
while (($# > 0)); do
  case $1 in
    --machine) machine=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "setup-vnc-test: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
fail() {
  echo "FAILED: $*"
  [[ -n ${setup:-} ]] && kill "$setup" 2> /dev/null
  [[ -f $out/setup.out ]] && sed 's/^/  setup: /' "$out/setup.out"
  exit 1
}

rm -rf "$out"
mkdir -p "$out"
logs=$out/logs
serial=$logs/setup-$machine.serial.log
monitor=$logs/setup-$machine.monitor.in
KERU_ROOT=$root KERU_JOBS=2 bash "$root/Tools/keru.d/setup.sh" --vnc --prebuilt \
  --machine "$machine" --logs "$logs" --vars "$out/vars.fd" > "$out/setup.out" 2>&1 &
setup=$!

# wait_for FILE PATTERN SECONDS
wait_for() {
  local deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    { tr -d '\r' < "$1"; } 2> /dev/null | grep -qE -- "$2" && return 0
    kill -0 "$setup" 2> /dev/null || return 1
    sleep 0.2
  done
  return 1
}
# read_bytes COUNT: unsigned decimal bytes from the VNC connection.
read_bytes() { dd bs=1 count="$1" <&5 2> /dev/null | od -An -tu1 -v | tr -s " \n" "  "; }
monitor() { printf '%s\n' "$@" > "$monitor"; }
# check_dump FILE WIDTHxHEIGHT: a P6 picture of that size, not of one colour.
check_dump() {
  local deadline=$((SECONDS + 20)) header
  while ((SECONDS < deadline)) && [[ ! -s $1 ]]; do sleep 0.2; done
  sleep 0.5
  header=$(head -c 20 "$1" 2> /dev/null | tr '\n' ' ' | awk '{print $1, $2 "x" $3}')
  [[ $header == "P6 $2" ]] || fail "screendump $1 is '${header:-missing}', expected a P6 picture of $2"
  local colours
  colours=$(tail -c +16 "$1" | od -An -tx4 -v -w4 | sort -u | head -n 3 | wc -l)
  ((colours >= 2)) || fail "screendump $1 is blank"
  echo "screendump $1: $2"
}

wait_for "$out/setup.out" 'VNC server at 127\.0\.0\.1:[0-9]+' 120 || fail "no VNC address printed"
port=$(grep -oE 'VNC server at 127\.0\.0\.1:[0-9]+' "$out/setup.out" | head -n 1 | sed 's/.*://')
echo "setup printed the VNC server 127.0.0.1:$port"

# RFB: the server's version, ours, the security types (1: None), the result, ClientInit
# (shared), ServerInit (width, height, pixel format, name).
exec 5<> "/dev/tcp/127.0.0.1/$port" || fail "cannot connect to 127.0.0.1:$port"
version=$(dd bs=1 count=12 <&5 2> /dev/null | tr -d '\n')
[[ $version =~ ^RFB\ 003\.00[38]$ ]] || fail "the server greets with '$version', no RFB version"
printf 'RFB 003.008\n' >&5
read -r -a types <<< "$(read_bytes 1)"
((types[0] > 0)) || fail "the server offers no security type"
read -r -a types <<< "$(read_bytes "${types[0]}")"
[[ " ${types[*]} " == *" 1 "* ]] || fail "the server offers security types ${types[*]}, not None"
printf '\x01' >&5
read -r -a result <<< "$(read_bytes 4)"
[[ ${result[*]} == "0 0 0 0" ]] || fail "security result ${result[*]}"
printf '\x01' >&5
read -r -a init <<< "$(read_bytes 24)"
((${#init[@]} == 24)) || fail "no ServerInit from the VNC server"
width=$((init[0] << 8 | init[1])) height=$((init[2] << 8 | init[3]))
echo "RFB hand-shake: $version, security None, screen ${width}x$height"
exec 5>&-

wait_for "$serial" '^SETUP READY' 60 || fail "the form never came up"
monitor "screendump $out/form.ppm"
check_dump "$out/form.ppm" 800x600
# Down, Enter, Down, Down, Enter (1024x768), Down, Enter on "Commit Changes and Exit": one key
# at a time, each once the form has taken the one before ("setup: key N: ..."). All at once,
# the emulator spaced them 100 ms apart into a keyboard buffer of 16 bytes, and on a busy host
# some were dropped.
keys=(down ret down down ret down ret)
for index in "${!keys[@]}"; do
  monitor "sendkey ${keys[index]}"
  wait_for "$serial" "^setup: key $((index + 1)): " 30 ||
    fail "the form did not take key $((index + 1)) (${keys[index]})"
done
wait_for "$serial" '^SETUP DONE' 60 || fail "the form was not left through the keys"
grep -q 'PlatformConfig now holds 1024x768' "$serial" || fail "the keys did not store 1024x768"
monitor "screendump $out/boot2.ppm"
check_dump "$out/boot2.ppm" 1024x768
monitor "sendkey spc"
deadline=$((SECONDS + 60))
while kill -0 "$setup" 2> /dev/null && ((SECONDS < deadline)); do sleep 0.2; done
kill -0 "$setup" 2> /dev/null && fail "the machine did not power off after a key"
wait "$setup" || fail "./keru setup ended with status $?"
grep -q 'PlatformConfig now holds 1024x768' "$out/setup.out" || fail "setup did not report the stored 1024x768"

# The next ./keru setup, a new emulator on the same variables file, comes up with the choice:
# Esc leaves the unchanged form, and the next boot is at 1024x768 again.
rm -f "$serial"
KERU_ROOT=$root KERU_JOBS=2 bash "$root/Tools/keru.d/setup.sh" --vnc --prebuilt \
  --machine "$machine" --logs "$logs" --vars "$out/vars.fd" > "$out/setup.out" 2>&1 &
setup=$!
wait_for "$serial" '^SETUP READY' 60 || fail "the form never came up at the next setup"
grep -q '^variable store: PlatformConfig holds 1024x768' "$serial" ||
  fail "the next setup did not find 1024x768 in the variables file"
monitor "sendkey esc"
wait_for "$serial" '^SETUP DONE' 60 || fail "Esc did not leave the form at the next setup"
grep -q '^setup: boot 2 came up at 1024x768' "$serial" || fail "the next setup's boot 2 is not at 1024x768"
monitor "sendkey spc"
deadline=$((SECONDS + 60))
while kill -0 "$setup" 2> /dev/null && ((SECONDS < deadline)); do sleep 0.2; done
kill -0 "$setup" 2> /dev/null && fail "the machine did not power off after a key at the next setup"
wait "$setup" || fail "the next ./keru setup ended with status $?"
echo "the next setup came up with 1024x768 from $out/vars.fd"
echo "setup over VNC on $machine: form served, 1024x768 stored and shown"
