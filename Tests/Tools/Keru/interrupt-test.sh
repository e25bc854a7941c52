#!/usr/bin/env bash
# A Ctrl-C in the middle of a run: the SIGINT a terminal sends to the whole foreground group
# reaches Platform/run.sh (what ./keru run runs after its build) while its emulator is up.
# The run must end at once with status 130, run no further step, and leave no emulator.
#
#   interrupt-test.sh --root DIR      (KERU_HOST_BUILD and KERU_IMAGE_DIR: built trees)
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d /tmp/keru-interrupt.XXXXXX)
run=
cleanup() {
  [[ -n $run ]] && kill -KILL -- "-$run" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# emulators: the emulator processes of this test's run (their command lines name $work).
emulators() {
  local file
  for file in $(grep -l -a -F -- "$work/" /proc/[0-9]*/cmdline 2>/dev/null); do
    [[ $(head -c 18 "$file" 2>/dev/null | tr -d "\\0") == qemu-system-x86_64 ]] && echo "${file//[^0-9]/}"
  done
}

# Its own process group, as a terminal's foreground job has; SIGINT as a terminal leaves it
# (whoever started this test may have ignored it, and an ignored signal stays ignored).
set -m
perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!"' \
  bash "$root/Platform/run.sh" --machine pc --only s3-sleep,s3-resume --logs "$work/logs" \
  >"$work/run.log" 2>&1 &
run=$!
set +m

for ((try = 0; try < 300; try++)); do
  [[ -n $(emulators) ]] && break
  kill -0 "$run" 2>/dev/null || { cat "$work/run.log"; fail "the run ended before its emulator started"; }
  sleep 0.05
done
[[ -n $(emulators) ]] || fail "no emulator started within 15 s"
sleep 0.5
kill -INT -- "-$run"

status=
for ((try = 0; try < 100; try++)); do
  if ! kill -0 "$run" 2>/dev/null; then
    wait "$run"
    status=$?
    break
  fi
  sleep 0.1
done
[[ -n $status ]] || fail "the run still ran 10 s after the Ctrl-C"
run=
cat "$work/run.log"
((status == 130)) || fail "the run ended with status $status, not 130"
grep -q 'step 2' "$work/run.log" && fail "the run went on to the next step after the Ctrl-C"
for ((try = 0; try < 50; try++)); do
  [[ -z $(emulators) ]] && break
  sleep 0.1
done
[[ -z $(emulators) ]] || fail "an emulator outlived the run: $(emulators | tr '\n' ' ')"
echo "interrupted run: status 130, no further step, no emulator left"
