#!/usr/bin/env bash
# One debugging session on the test platform: the images' debug files, the emulator held at
# reset with its gdb stub, and gdb with every image's symbols where the core loads it.
#
#   debug-session.sh --images DIR --core ELF --reset ROM --debugfile TOOL
#                    [--scenario NAME] [--machine pc|q35] [--debug-files DIR] [--logs DIR]
#                    [--batch FILE] [--smp 1|2] [--memory NM] [--kernel FILE --initramfs FILE]
#                    [--vars-seed FILE] [--vars-readonly]
#
# DIR holds NAME.efi and the debug twins debug/NAME.efi; TOOL is keru-debugfile, which writes
# the gdb files NAME.debug into --debug-files (default: a directory of the session). With
# --batch, gdb runs FILE and exits. The exit status is the scenario's verdict when it ran to its
# end under gdb (0 when it passed), gdb's otherwise. --smp, --memory, --kernel, --initramfs
# --vars-seed (the variables file the run boots on a copy of) and --vars-readonly go to the
# harness as they are.
set -euo pipefail

fail() { echo "debug-session: $*" >&2; exit 2; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
images= core= reset= tool= scenario=boot machine=pc files= logs= batch=
harness_options=()
while (($# > 0)); do
  if [[ $1 == --vars-readonly ]]; then
    harness_options+=("$1")
    shift
    continue
  fi
  (($# >= 2)) || fail "option $1 needs a value"
  case $1 in
    --images) images=$2 ;;
    --core) core=$2 ;;
    --reset) reset=$2 ;;
    --debugfile) tool=$2 ;;
    --scenario) scenario=$2 ;;
    --machine) machine=$2 ;;
    --debug-files) files=$2 ;;
    --logs) logs=$2 ;;
    --batch) batch=$2 ;;
    --smp | --memory | --kernel | --initramfs | --vars-seed) harness_options+=("$1" "$2") ;;
    *) fail "unknown option $1" ;;
  esac
  shift 2
done
for file in "$core" "$reset" "$tool"; do
  [[ -n $file && -f $file ]] || fail "missing file '$file'"
done
[[ -n $images && -d $images ]] || fail "no image directory '$images'"
[[ -z $batch || -f $batch ]] || fail "no batch file '$batch'"
images=$(realpath "$images")
boot=$root/Platform/Scripts/boot-scenario.sh
[[ -f $boot ]] || fail "the test platform is not part of this tree"

work=$(mktemp -d /tmp/keru-debug.XXXXXX)
emulator=
cleanup() {
  if [[ -n $emulator ]]; then
    kill -- "-$emulator" 2>/dev/null || kill "$emulator" 2>/dev/null || true
    wait "$emulator" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
files=${files:-$work/debug}
keep_logs=${logs:+1}
logs=${logs:-$work/logs}
mkdir -p "$files" "$logs"

made=0
for name in relayhub traillog wakeboot cfgpanel; do
  image=$images/$name.efi twin=$images/debug/$name.efi
  rm -f "$files/$name.debug"  # never the file of an earlier build
  if [[ ! -f $image ]]; then
    continue
  fi
  if [[ ! -f $twin ]]; then
    echo "keru: $name has no debug twin ($twin): build the images with KERU_DEBUG_TWINS on"
    continue
  fi
  "$tool" "$image" "$twin" "$files/$name.debug" | sed 's/^/keru: /'
  made=$((made + 1))
done
((made > 0)) || fail "no image in $images has a debug twin"

# The scenario runs as the platform's own script runs it, with the gdb stub on a socket of
# this session and the processor held until gdb continues it (--gdb).
socket=$work/gdb.sock
set -m
bash "$boot" --scenario "$scenario" --machine "$machine" --images "$images" \
  --core "$(realpath "$core")" --reset "$(realpath "$reset")" --out "$logs" --timeout 86400 \
  --gdb "$socket" "${harness_options[@]}" > "$logs/boot-scenario.log" 2>&1 &
emulator=$!
set +m
for ((try = 0; try < 200; try++)); do
  [[ -S $socket ]] && break
  if ! kill -0 "$emulator" 2>/dev/null; then
    cat "$logs/boot-scenario.log" >&2
    fail "the emulator did not start"
  fi
  sleep 0.05
done
[[ -S $socket ]] || fail "the emulator's gdb stub did not appear"

cat > "$work/setup.gdb" <<EOF
set confirm off
set pagination off
set breakpoint pending on
file $(realpath "$core")
source $root/Tools/Debug/KeruGdb.py
target remote $socket
keru-images $images $files
EOF

echo "keru: scenario $scenario on $machine, held at reset${keep_logs:+; serial and console logs in $logs}"
status=0
if [[ -n $batch ]]; then
  gdb -q -nx -batch -x "$work/setup.gdb" -x "$batch" || status=$?
else
  gdb -q -nx -x "$work/setup.gdb" || status=$?
fi
# A scenario that ran to its end under gdb (gdb sees only "Remote connection closed") ends
# with its verdict; one that gdb left held ends with gdb.
for ((try = 0; try < 10; try++)); do
  kill -0 "$emulator" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$emulator" 2>/dev/null; then
  status=0
  wait "$emulator" || status=$?
  emulator=
  if ((status == 0)); then
    echo "keru: scenario $scenario on $machine ran to its end and passed"
  else
    echo "keru: scenario $scenario on $machine ran to its end and failed:"
    grep -v -e '^platform scenario' "$logs/boot-scenario.log" | tail -n 20 | sed 's/^/  /'
  fi
fi
exit $status
