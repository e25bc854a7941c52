#!/usr/bin/env bash
# Boots one scenario of the test platform in the emulator and judges it.
#
#   boot-scenario.sh --scenario NAME --machine pc|q35 --images DIR --core ELF --reset ROM
#                    [--no-console] [--smp N] [--memory NM] [--out DIR] [--expect-console FILE]
#                    [--timeout SECONDS] [--quiet] [--expect-failure]
#                    [--screenshot DIR] [--gdb SOCKET] [--kernel FILE --initramfs FILE]
#                    [--display gtk|sdl|vnc=127.0.0.1:N[,to=M]]
#                    [--linux-words WORDS] [--progress-fd N]
#                    [--vars FILE | --vars-seed FILE] [--vars-readonly] [--reboot]
#
# The machine's first code is our reset stub (-bios); the test core and the four image files
# are placed in memory before the reset with -device loader, together with a small boot
# manifest (scenario name, which devices are attached, the image file sizes). The core
# narrates on COM1; the modules write to the debug console at port 0x402; the exit status
# comes from the isa-debug-exit device. The display is the standard VGA without its option
# ROM (nothing would run it: the core drives the device itself).
#
# The machine has two CFI flash devices (Platform/Scripts/flash-files.bash): the reset stub
# as the read-only code device, and a variables file holding the UEFI variable store. A run
# boots on a blank store of its own unless --vars-seed FILE (a copy of FILE) or --vars FILE
# (FILE itself, written in place) says otherwise; --vars-readonly write-protects the device.
#
# --screenshot DIR saves every screen that the core offers ("SCREENSHOT N NAME WxH" on the
# serial log) as DIR/NAME.png: the emulator monitor's screendump, converted by netpbm's
# pnmtopng; the core waits until the picture is taken. --gdb SOCKET starts the emulator
# held before the first instruction, with its gdb stub on the Unix socket SOCKET. --display
# shows the screen in a window or on a VNC server of the loopback address (./keru setup);
# --timeout 0 lets the run go on for as long as it takes. --reboot lets a reset of the guest
# restart the machine in the same run (otherwise the emulator ends there). The
# emulator's monitor is always on a pair of pipes: a scenario that needs a person at the
# keyboard names the keys on the serial log ("KEY NAME"), the harness presses them with the
# monitor's sendkey and lists them in OUT/NAME-MACHINE.keys.log.
#
# --kernel and --initramfs hand the core a Linux kernel and its initramfs through fw_cfg
# (opt/keru/vmlinuz, opt/keru/initramfs), which writes no memory at a reset or a wake, on a
# machine with 512 MiB. Such a run ends when Linux powers the machine off (emulator status
# 0), and its verdict line on the serial port comes from our /init. --linux-words adds words
# to the kernel's command line for /init (for instance "keru.cycles=100"). /init also writes
# its lines and its verdict to the second serial port (OUT/NAME-MACHINE.init.log), where no
# kernel message can cut them; the verdict and /init's screenshot requests are taken from
# there. A kernel panic on the serial
# log is reported as one, with its line.
#
# Every failed run says where it is: the core's FAIL, FATAL, watchdog and exception lines
# with the images' and the core's addresses named (FUNCTION+0xDELTA, from the images' link
# maps and the core's symbols), the last status code of the MemoryLog as the status log
# reader decodes it, and the paths of the run's logs; a run stopped at its limit adds where
# each processor was. --progress-fd N gets a line at least every 10 s with what the serial
# port last showed (./keru run passes its terminal for the long steps).
#
# The run passes when the emulator exits with the core's success status, the serial log
# ends in "PASS: NAME", and, with --expect-console, every line of the debug console matches
# the corresponding line of the expectation file (extended regular expressions, whole
# lines; lines starting with "#" are comments). With --expect-failure the run must instead
# end in the core's failure status and "FAIL: NAME" (the harness's own negative checks).
# A Linux run also fails on any line in which the kernel complains about the firmware
# ("[Firmware Bug]", "ACPI Error", a WARNING, ...: the list is in linux-complaints.sh).
# On success the last line is
#   platform scenario NAME on MACHINE: passed
# Exit status 0 on success, 1 on a failed check, 2 on a usage or setup error, 4 when every
# check passed but a picture could not be written (no fault of the firmware: the last line is
# then "platform scenario NAME on MACHINE: the firmware passed, a picture was not written").
set -u

scenario= machine=pc images= core= reset= console=1 smp=1 out= expect= limit=30 quiet=0 reboot=0
want_failure=0 memory_asked= shots= gdb= kernel= initramfs= key_refused=0 display=none words=
progress=
vars_in_place= vars_seed= vars_readonly=0 picture_unwritten=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --scenario) scenario=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --reset) reset=$2; shift 2 ;;
    --no-console) console=0; shift ;;
    --smp) smp=$2; shift 2 ;;
    --memory) memory_asked=${2:-}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --expect-console) expect=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --quiet) quiet=1; shift ;;
    --reboot) reboot=1; shift ;;
    --expect-failure) want_failure=1; shift ;;
    --screenshot) shots=${2:-}; shift 2 ;;
    --gdb) gdb=${2:-}; shift 2 ;;
    --kernel) kernel=${2:-}; shift 2 ;;
    --initramfs) initramfs=${2:-}; shift 2 ;;
    --display) display=${2:-none}; shift 2 ;;
    --linux-words) words=${2:-}; shift 2 ;;
    --vars) vars_in_place=${2:-}; shift 2 ;;
    --vars-seed) vars_seed=${2:-}; shift 2 ;;
    --vars-readonly) vars_readonly=1; shift ;;
    --progress-fd) progress=${2:-}; shift 2 ;;
    *) echo "boot-scenario: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

fail_setup() { echo "boot-scenario: $*" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/linux-complaints.sh"

[[ -n $scenario ]] || fail_setup "--scenario is required"
[[ ${#scenario} -le 32 && $scenario =~ ^[a-z0-9-]+$ ]] || fail_setup "bad scenario name '$scenario'"
[[ $machine == pc || $machine == q35 ]] || fail_setup "--machine must be pc or q35"
[[ $smp =~ ^[12]$ ]] || fail_setup "--smp must be 1 or 2"
command -v qemu-system-x86_64 > /dev/null ||
  fail_setup "qemu-system-x86_64 not found (apt-get install --no-install-recommends qemu-system-x86)"
# Absolute paths only: the emulator looks a relative -bios name up in its own data
# directory, where its bundled firmware lives, and must never fall back to that.
for file in "$core" "$reset"; do
  [[ $file == /* && -f $file ]] || fail_setup "missing or relative path '$file'"
done
[[ $images == /* && -d $images ]] || fail_setup "image directory '$images' is not an absolute directory"
# The boot protocol's addresses, written by the host build beside the core from its headers.
addresses=$(dirname "$core")/platform-addresses.bash
[[ -f $addresses ]] || fail_setup "$addresses is missing: build the host flavour (keru-platform-addresses)"
source "$addresses"
[[ $(stat -c %s "$reset") -eq 65536 ]] || fail_setup "$reset is not a 64 KiB reset ROM"
[[ $reset != *,* ]] || fail_setup "the reset ROM's path '$reset' has a comma, which the emulator cannot take"
[[ -z $vars_in_place || -z $vars_seed ]] || fail_setup "--vars and --vars-seed exclude each other"
source "$(dirname "${BASH_SOURCE[0]}")/flash-files.bash"
memory=256M success_status=1
if [[ -n $kernel || -n $initramfs ]]; then
  # fw_cfg takes the file name as one option value: no commas in it.
  for file in "$kernel" "$initramfs"; do
    [[ $file == /* && -f $file && $file != *,* ]] || fail_setup "unusable Linux file '$file'"
  done
  memory=512M success_status=0
fi
# --memory NM: the RAM asked for (./keru checks the range the core maps and each
# scenario's least).
if [[ -n $memory_asked ]]; then
  [[ $memory_asked =~ ^[1-9][0-9]{2,4}M$ ]] || fail_setup "--memory takes a size in MiB such as 512M"
  memory=$memory_asked
fi
# Plain words only: they end up on the kernel's command line, and fw_cfg splits at commas.
[[ -z $words || $words =~ ^[a-z0-9._=\ -]{1,200}$ ]] || fail_setup "unusable kernel command line words '$words'"
if [[ -n $shots ]]; then
  command -v pnmtopng > /dev/null ||
    fail_setup "pnmtopng not found (apt-get install --no-install-recommends netpbm)"
  mkdir -p "$shots" || fail_setup "cannot create the screenshot directory '$shots'"
  shots=$(realpath "$shots")
fi
[[ $display =~ ^(none|gtk|sdl|vnc=127\.0\.0\.1:[0-9]{1,2}(,to=[0-9]{1,2})?)$ ]] ||
  fail_setup "--display must be gtk, sdl or vnc=127.0.0.1:N[,to=M]"
[[ $limit =~ ^[0-9]+$ ]] || fail_setup "--timeout must be a number of seconds"
[[ -z $progress || $progress =~ ^[0-9]{1,4}$ ]] || fail_setup "--progress-fd must be a file descriptor number"
# The monitor takes the socket path as one option value: no commas or blanks in it.
[[ -z $gdb || $gdb =~ ^[A-Za-z0-9/._+-]+$ ]] || fail_setup "unusable gdb socket path '$gdb'"

if [[ -z $out ]]; then
  out=$(mktemp -d /tmp/keru-platform.XXXXXX)
fi
mkdir -p "$out"
serial=$out/$scenario-$machine.serial.log
debugcon=$out/$scenario-$machine.console.log
init_log=
[[ -n $kernel ]] && init_log=$out/$scenario-$machine.init.log
rm -f "$serial" "$debugcon" "$out/$scenario-$machine.init.log" "$out/$scenario-$machine.symbols"
vars_prepare "$out" "$scenario" "$machine" "$vars_in_place" "$vars_seed" || exit 2
source "$(dirname "${BASH_SOURCE[0]}")/report.bash"

# Boot manifest: signature, flags, the four file sizes, the scenario name.
flags=0
((console)) && flags=$((flags | KERU_MANIFEST_CONSOLE_ATTACHED))
[[ $machine == q35 ]] && flags=$((flags | KERU_MANIFEST_MACHINE_Q35))
((smp == 2)) && flags=$((flags | KERU_MANIFEST_SECOND_PROCESSOR))
[[ -n $shots ]] && flags=$((flags | KERU_MANIFEST_SCREENSHOTS))
[[ -n $gdb ]] && flags=$((flags | KERU_MANIFEST_DEBUGGER))
args=(-device "loader,addr=$KERU_MANIFEST_ADDRESS,data=$KERU_MANIFEST_SIGNATURE,data-len=4"
      -device "loader,addr=$KERU_MANIFEST_FLAGS,data=$flags,data-len=4")
slot=0
for name in $KERU_IMAGE_NAMES; do
  file=$images/$name.efi
  size=0
  if [[ -f $file ]]; then
    size=$(stat -c %s "$file")
    args+=(-device "loader,file=$file,addr=$((KERU_STAGING_BASE + slot * KERU_STAGING_SLOT_SIZE)),force-raw=on")
  fi
  args+=(-device "loader,addr=$((KERU_MANIFEST_IMAGE_SIZES + slot * 4)),data=$size,data-len=4")
  slot=$((slot + 1))
done
padded=$(printf "%-${KERU_MANIFEST_SCENARIO_NAME_SIZE}s" "$scenario" | tr ' ' '\0' | od -An -tx8 -v | tr -s ' \n' ' ')
offset=0
for chunk in $padded; do
  args+=(-device "loader,addr=$((KERU_MANIFEST_SCENARIO_NAME + offset)),data=0x$chunk,data-len=8")
  offset=$((offset + 8))
done
args+=(-device "loader,file=$core")

if ((console)); then
  args+=(-chardev "file,id=dbg,path=$debugcon" -device "isa-debugcon,iobase=0x402,chardev=dbg")
fi
if [[ -n $kernel ]]; then
  args+=(-fw_cfg "name=opt/keru/vmlinuz,file=$kernel" -fw_cfg "name=opt/keru/initramfs,file=$initramfs")
  [[ -n $words ]] && args+=(-fw_cfg "name=opt/keru/cmdline,string=$words")
  # COM2: /init's own channel (the kernel's console is COM1 only).
  args+=(-serial "file:$init_log")
fi
if [[ -n $gdb ]]; then
  args+=(-S -gdb "unix:$gdb,server=on,wait=off")
fi
# The monitor on a pair of pipes (PATH.in, PATH.out): the harness presses the keys the core
# asks for and takes the pictures, first into a directory of this run (the monitor's file
# names must not contain blanks).
monitor=$out/$scenario-$machine.monitor
rm -f "$monitor.in" "$monitor.out"
mkfifo "$monitor.in" "$monitor.out" || fail_setup "cannot create the monitor pipes in $out"
args+=(-chardev "pipe,id=monitor,path=$monitor" -mon "chardev=monitor,mode=readline")
if [[ -n $shots ]]; then
  dumps=$(mktemp -d /tmp/keru-screens.XXXXXX)
fi
keys_log=$out/$scenario-$machine.keys.log
rm -f "$keys_log"
flash_drive_args "$reset" "$vars_readonly" "$out/$scenario-$machine.pid"


reboot_option=(-no-reboot)
((reboot)) && reboot_option=()

# One host thread runs every virtual processor in turn (thread=single). With a thread each, a
# loaded host let Linux's two-processor boot hang now and then: both processors stood for good
# at one code-patching site with interrupts off. Taking turns, the boots never hung and were
# faster on a loaded host, and no slower on a quiet one.
timeout --kill-after=5 "$limit" qemu-system-x86_64 \
  -machine "$machine" -accel tcg,thread=single -m "$memory" -smp "$smp" \
  -nodefaults -nic none -display "$display" -monitor none "${reboot_option[@]}" \
  -global apic-common.vapic=off \
  -bios "$reset" "${flash_args[@]}" \
  -serial "file:$serial" \
  -device "VGA,romfile=" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  "${args[@]}" 2> "$out/$scenario-$machine.qemu.log" &
emulator=$!
# Stopped from outside (./keru setup on Ctrl-C): the emulator goes too.
trap 'kill "$emulator" 2> /dev/null; exit 2' INT TERM
started=$SECONDS asked_where=0 where_at=$((limit > 8 ? limit - 4 : limit / 2))

# A Linux run notes when the first line of each phase reached the serial port (seconds since
# the start, to the harness's 50 ms polling): OUT/SCENARIO-MACHINE.phases.
phase_marks=("keru test core: scenario" "entering the kernel's" "Run /init as init process"
             "PM: suspend entry" "woken from S3" "WakeTransferRoutine: (" "PM: suspend exit" "PASS: $scenario")
phase_names=(power-on kernel-entry init suspend-entry wake waking-vector suspend-exit verdict)
declare -a phase_seen=()
phases=$out/$scenario-$machine.phases
rm -f "$phases"
start_time=$EPOCHREALTIME
note_phases() {
  local index
  for index in "${!phase_marks[@]}"; do
    [[ -n ${phase_seen[index]:-} ]] && continue
    if [[ $1 == *"${phase_marks[index]}"* ]]; then
      phase_seen[index]=1
      phases_left=$((phases_left - 1))
      LC_ALL=C awk -v name="${phase_names[index]}" -v now="${EPOCHREALTIME/,/.}" \
        -v start="${start_time/,/.}" 'BEGIN { printf "%s %.2f\n", name, now - start }' >> "$phases"
    fi
  done
}

# What the core asks of the monitor, line by line on the serial log:
#   SCREENSHOT N NAME WxH   screendump, then the digit key N that lets the core go on (the
#                           monitor runs its commands in order, so the key comes after the
#                           picture is written);
#   KEY NAME                one press of the key NAME (a key name of the monitor's sendkey);
#   KEYS COUNT NAME...      the names pressed in turn COUNT times over, all at once (keys held
#                           for a millisecond each: a storm of presses).
# Anything else on such a line is refused: no text of the core reaches the monitor unchecked.
declare -a shot_names=() shot_sizes=()
requests=0
# send_keys HOLD NAME...: one sendkey per name, logged.
send_keys() {
  local hold=$1 name
  shift
  for name in "$@"; do
    printf 'sendkey %s%s\n' "$name" "${hold:+ $hold}" >&"$to_monitor"
    echo "$name" >> "$keys_log"
  done
}
exec {to_monitor}<> "$monitor.in"
cat "$monitor.out" > "$out/$scenario-$machine.monitor.log" &
monitor_reader=$!

# The logs, read as they grow: each poll takes only the lines added since the last (the whole
# serial log was read again at every poll once, 260 ms a poll at 6 MB).
last_line= panic_line= phases_left=${#phase_marks[@]}
declare -A log_fd=() log_rest=()
declare -a new_lines=()
# read_new KEY FILE: new_lines gets the whole lines added to FILE since the last call.
read_new() {
  local key=$1 file=$2 line fd
  new_lines=()
  if [[ -z ${log_fd[$key]:-} ]]; then
    [[ -f $file ]] || return 0
    exec {fd}< "$file"
    log_fd[$key]=$fd log_rest[$key]=
  fi
  while IFS= read -r line <&"${log_fd[$key]}"; do
    new_lines+=("${log_rest[$key]}${line//$'\r'/}")
    log_rest[$key]=
  done
  # Whole lines only: the writer may be halfway through the next one.
  log_rest[$key]+=${line//$'\r'/}
}

# handle_request LINE: one monitor request of the core (see above).
handle_request() {
  local line=$1 index
  requests=$((requests + 1))
  if [[ $line == SCREENSHOT\ * ]]; then
    index=${#shot_names[@]}
    if [[ -z $shots ]] ||
      ! [[ $line =~ ^SCREENSHOT\ ([1-9])\ ([a-z0-9-]{1,32})\ ([0-9]{1,5}x[0-9]{1,5})$ ]]; then
      echo "the core offered a screen as '$line', which is no screenshot request"
      shot_names+=("")
      shot_sizes+=("")
      return
    fi
    shot_names+=("${BASH_REMATCH[2]}")
    shot_sizes+=("${BASH_REMATCH[3]}")
    printf 'screendump %s/%s.ppm\nsendkey %s\n' "$dumps" "$index" "${BASH_REMATCH[1]}" >&"$to_monitor"
  elif [[ $line =~ ^KEY\ ([a-z0-9_]{1,16})$ ]]; then
    send_keys "" "${BASH_REMATCH[1]}"
  elif [[ $line =~ ^KEYS\ ([1-9][0-9]{0,2})((\ [a-z0-9_]{1,16}){1,16})$ ]]; then
    local names round
    read -r -a names <<< "${BASH_REMATCH[2]}"
    for ((round = 0; round < BASH_REMATCH[1]; round++)); do
      send_keys 1 "${names[@]}"
    done
  else
    echo "the core asked the monitor for '$line', which is no key or screenshot request"
    key_refused=1
  fi
}

# handle_line LINE: a new line of the serial log.
handle_line() {
  [[ -n $1 ]] && last_line=$1
  case $1 in
    SCREENSHOT\ * | KEY\ * | KEYS\ *) handle_request "$1" ;;
    *"Kernel panic - not syncing"*) [[ -n $panic_line ]] || panic_line=$1 ;;
  esac
  [[ -n $kernel ]] && ((phases_left > 0)) && note_phases "$1"
}

progress_at=$((SECONDS + 10))
show_progress() {
  [[ -n $progress ]] && ((SECONDS >= progress_at)) || return 0
  progress_at=$((SECONDS + 10))
  printf '    ... %3d s: %s\n' $((SECONDS - started)) "${last_line:0:110}" >&"$progress"
}

while :; do
  running=0
  kill -0 "$emulator" 2> /dev/null && running=1
  read_new serial "$serial"
  for line in "${new_lines[@]}"; do
    handle_line "$line"
  done
  # /init asks for its screenshots on its own serial port.
  if [[ -n $init_log ]]; then
    read_new init "$init_log"
    for line in "${new_lines[@]}"; do
      [[ $line == SCREENSHOT\ * ]] && handle_request "$line"
    done
  fi
  ((running)) || break
  show_progress
  # A Linux run about to reach its limit: the monitor tells where each processor is.
  if [[ -n $kernel && $asked_where == 0 ]] && ((limit > 0 && SECONDS - started >= where_at)); then
    printf 'info registers -a\n' >&"$to_monitor"
    asked_where=1
  fi
  sleep 0.05
done
wait "$emulator"
status=$?
exec {to_monitor}>&-
kill "$monitor_reader" 2> /dev/null
wait "$monitor_reader" 2> /dev/null
rm -f "$monitor.in" "$monitor.out"

if ((!quiet)); then
  echo "---- serial log (test core) ----"
  [[ -f $serial ]] && tr -d '\r' < "$serial"
  if ((console)); then
    echo "---- debug console (port 0x402) ----"
    [[ -f $debugcon ]] && tr -d '\r' < "$debugcon"
  fi
  echo "--------------------------------"
fi

verdict=0
((key_refused)) && verdict=1
if ((want_failure)); then
  case $status in
    3) ;;
    1) echo "the test core reported success where it must fail"; verdict=1 ;;
    124|137) echo "the emulator did not finish within ${limit}s"; verdict=1 ;;
    *) echo "the emulator exited with status $status"; cat "$out/$scenario-$machine.qemu.log"; verdict=1 ;;
  esac
  if ! tr -d '\r' 2> /dev/null < "$serial" | grep -qx "FAIL: $scenario"; then
    echo "no \"FAIL: $scenario\" line in the serial log"
    verdict=1
  fi
else
  case $status in
    "$success_status") ;;
    0) echo "the machine powered off before the scenario ended"; verdict=1 ;;
    1) echo "the test core ended the run before the operating system"; verdict=1 ;;
    3) echo "the test core reported a failure"; verdict=1 ;;
    124|137)
      echo "the emulator did not finish within ${limit}s"
      verdict=1
      ((asked_where)) && report_processors
      if ((quiet)) && [[ -f $serial ]]; then
        echo "the last lines of the serial port:"
        tr -d '\r' < "$serial" | tail -n 15 | sed 's/^/  /'
      fi
      ;;
    *) echo "the emulator exited with status $status"; cat "$out/$scenario-$machine.qemu.log"; verdict=1 ;;
  esac
  if [[ -n $panic_line ]]; then
    echo "the kernel panicked: $panic_line"
    verdict=1
  fi
  if [[ -n $kernel ]]; then
    if ! tr -d '\r' 2> /dev/null < "$init_log" | grep -qx "PASS: $scenario"; then
      echo "no \"PASS: $scenario\" line from /init on its serial port ($init_log)"
      verdict=1
    fi
  elif ! tr -d '\r' 2> /dev/null < "$serial" | grep -qx "PASS: $scenario"; then
    echo "no \"PASS: $scenario\" line in the serial log"
    verdict=1
  fi
fi

# A Linux run passes only without a complaint of the kernel about the firmware.
if [[ -n $kernel ]] && ((!want_failure)) && ! complaints=$(linux_complaints "$serial"); then
  echo "Linux complained about the firmware:"
  sed 's/^/  /' <<< "$complaints"
  verdict=1
fi

if [[ -n $shots ]]; then
  if ((${#shot_names[@]} == 0)); then
    echo "screenshots asked for, but the scenario offered no screen"; verdict=1
  fi
  for index in "${!shot_names[@]}"; do
    name=${shot_names[index]} size=${shot_sizes[index]} number=$((index + 1))
    [[ -n $name ]] || { verdict=1; continue; }
    dump=$dumps/$index.ppm
    # The P6 header: magic, width, height, maximum value.
    if [[ ! -s $dump ]] || ! header=$(head -c 32 "$dump" | tr '\n' ' ' | awk '{print $2 "x" $3}') ||
      [[ $header != "$size" ]]; then
      echo "screenshot $number ($name): no picture of $size from the emulator (${header:-none})"
      verdict=1
      continue
    fi
    # The error output first: a picture file that cannot be made is said there too.
    if ! pnmtopng "$dump" 2> "$out/$scenario-$machine.pnmtopng.log" > "$shots/$name.png"; then
      echo "screenshot $number ($name): not written to $shots/$name.png (pnmtopng failed)"
      cat "$out/$scenario-$machine.pnmtopng.log"
      picture_unwritten=1
      continue
    fi
    echo "screenshot $number: $shots/$name.png ($size)"
  done
  rm -rf "$dumps"
fi

if [[ -n $expect ]]; then
  if [[ ! -f $expect ]]; then
    echo "expectation file $expect missing"; verdict=1
  elif ! ((console)); then
    echo "an expected console needs the console attached"; verdict=1
  else
    mapfile -t want < <(grep -v '^#' "$expect")
    mapfile -t got < <(tr -d '\r' < "$debugcon")
    for ((i = 0; i < ${#want[@]} || i < ${#got[@]}; i++)); do
      if ((i >= ${#want[@]})); then
        echo "debug console line $((i + 1)) not expected: '${got[i]}'"; verdict=1; break
      fi
      if ((i >= ${#got[@]})); then
        echo "debug console ends before line $((i + 1)): expected /${want[i]}/"; verdict=1; break
      fi
      if ! [[ ${got[i]} =~ ^(${want[i]})$ ]]; then
        echo "debug console line $((i + 1)): '${got[i]}' does not match /${want[i]}/"
        verdict=1
        break
      fi
    done
    ((verdict == 0)) && echo "debug console: ${#got[@]} lines as expected"
  fi
fi

if ((verdict == 0 && picture_unwritten)); then
  echo "platform scenario $scenario on $machine: the firmware passed, a picture was not written"
  exit 4
fi
if ((verdict == 0)); then
  echo "platform scenario $scenario on $machine: passed"
else
  report_failure
fi
exit $verdict
