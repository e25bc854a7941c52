#!/usr/bin/env bash
# Boots the four firmware images on the emulated machine, one scenario per step, and shows
# what each step proves: every image's debug console text, the decoded status code log,
# the S3 resume trail to the waking vector, the settings screens with the key presses sent
# to the form, and the platform settings at the second boot.
#
#   bash Platform/run.sh [--machine pc|q35] [--smp 1|2] [--memory SIZE] [--verbose]
#                        [--only SCENARIO[,SCENARIO...]] [--screenshot DIR] [--logs DIR]
#
# The options are those of ./keru run (./keru run --help; Platform/Scripts/run-options.bash
# checks them). --screenshot DIR saves the two screens of the settings step as PNG files:
# DIR/settings-form.png (the form at the first boot) and DIR/console.png (the graphics console
# at the second boot, at the resolution chosen in the form); the Linux step adds
# DIR/linux-console.png (Linux's console at the chosen 1024x768) and DIR/linux-resumed.png
# (the same screen after the wake), the EFI steps DIR/linux-efi-console.png and
# DIR/linux-efi-second-boot.png. --only runs just the steps of the scenarios named ("linux":
# the two Linux steps and the two EFI ones), and a scenario that has no step of its own here
# as a plain one.
#
# Each step boots on a variables file of its own (the machine's second flash device): the
# settings step on a blank one, where it commits 1024x768; the Linux steps, each a new
# emulator process, on a copy of what the settings step left there, so that cfgpanel reads
# the choice from flash (with --only linux, on a copy of a seeded store).
#
# Environment: KERU_IMAGE_DIR (the images flavour's build directory, default build/images)
# and KERU_HOST_BUILD (the host flavour's build directory, default build/host), both built.
# Each step keeps its logs in a directory of its own, LOGS/STEP (LOGS is
# $KERU_HOST_BUILD/platform-run/MACHINE unless --logs names one), emptied at the start of
# every run; one run at a time uses LOGS. Exit status 0 when every step passed; 130 after a
# Ctrl-C; otherwise 1, after naming the failing steps.
set -u

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/Tools/keru.d/common.bash"
source "$root/Platform/Scripts/run-options.bash"
parse_run_options "$@"
source "$root/Platform/Scripts/run-steps.bash"
machine=$run_machine verbose=$run_verbose shots=$run_shots logs=$run_logs

images=$(realpath -m "${KERU_IMAGE_DIR:-$root/build/images}")
host=$(realpath -m "${KERU_HOST_BUILD:-$root/build/host}")
core=$host/Platform/Core/keru-core.elf
reset=$host/Platform/Core/keru-reset.bin
statuslog=$host/Tools/StatusLog/statuslog
boot=$root/Platform/Scripts/boot-scenario.sh
expected=$root/Tests/Platform/Expected

missing=0
for file in "$core" "$reset"; do
  [[ -f $file ]] || { echo "run.sh: $file is missing: build the host flavour first"; missing=1; }
done
for name in relayhub traillog wakeboot cfgpanel; do
  [[ -f $images/$name.efi ]] || { echo "run.sh: $images/$name.efi is missing: build the images flavour first"; missing=1; }
done
if [[ -n $shots ]] && ! command -v pnmtopng > /dev/null; then
  if declare -F ensure_verb_packages > /dev/null; then
    ensure_verb_packages screenshot
  else
    echo "run.sh: --screenshot needs pnmtopng (apt-get install --no-install-recommends netpbm)"
    missing=1
  fi
fi
((missing)) && exit 1
take_run_directory
# Ctrl-C: the harness of the step stops its emulator, and the run ends there.
trap 'echo; echo "run.sh: interrupted"; exit 130' INT TERM

if [[ -t 1 ]]; then bold=$'\e[1m' green=$'\e[32m' red=$'\e[31m' dim=$'\e[2m' plain=$'\e[0m'
else bold= green= red= dim= plain=; fi

# The terminal, for the progress lines of the long steps while their output is collected.
exec {shown}>&1

# The logs of the step that ran last.
step_dir=$logs
serial_of() { tr -d '\r' 2> /dev/null < "$step_dir/$1-$machine.serial.log"; }
console_of() { tr -d '\r' 2> /dev/null < "$step_dir/$1-$machine.console.log"; }

# "wakeboot+0x1B7C" -> "wakeboot+0x1B7C [S3ResumeBootOs+0x2C]": the images' link maps and the
# core's symbols (Scripts/symbols.bash), read once per run.
source "$root/Platform/Scripts/symbols.bash"
symbols=$logs/symbols
name_lines() {
  [[ -s $symbols ]] || symbol_table "$images" "$core" > "$symbols" 2> /dev/null
  name_addresses "$symbols"
}

# The core's narration: what it loaded and checked (checks as "ok:"), without the HOB dump.
show_core() {
  local scenario=$1 passed line
  passed=$(serial_of "$scenario" | grep -c '^  ok ')
  echo "  ${dim}test core:${plain}"
  serial_of "$scenario" | grep -v -e '^HOBLIST' -e '^status code log' -e '^ *[0-9]\+  type ' \
    -e '^PASS: ' -e '^keru test core: ' -e '^core image ' | name_lines |
    while IFS= read -r line; do
      if [[ $line =~ ^\ \ FAIL\ (.*)$ ]]; then echo "    ${red}FAIL: ${BASH_REMATCH[1]}${plain}"
      elif [[ $line =~ ^\ \ ok\ \ \ (.*)$ ]]; then echo "    ok: ${BASH_REMATCH[1]}"
      else echo "    $line"; fi
    done
  echo "    ($passed checks passed)"
}

# console_text LINE: one line an image printed, as it printed it; a line that reads like a
# fault but is what a passing step prints gets a word beside it (the image's text stays).
console_text() {
  echo -n "    | $1"
  # A passing step, also one whose pictures could not be written (status 4).
  if ((LAST_STATUS == 0 || LAST_STATUS == 4)) &&
    [[ $1 == "Locate Smm Communicate Ppi failed (Not Found)!" ]]; then
    echo -n "   ${dim}<- wakeboot's own line, expected: this wake has no SMM, so no such PPI${plain}"
  fi
  echo
}

# Console text of a normal boot, image by image, between the core's entry markers.
show_console_by_image() {
  local scenario=$1 current= text=0 line
  if [[ ! -f $step_dir/$scenario-$machine.console.log ]]; then
    echo "  debug console: not attached"
    return
  fi
  while IFS= read -r line; do
    if [[ $line =~ ^\[keru-core\]\ ([a-z]+)\ entry( \(.*\))?$ ]]; then
      current=${BASH_REMATCH[1]} text=0
      echo "  ${bold}$current${plain} console${BASH_REMATCH[2]}:"
    elif [[ $line =~ ^\[keru-core\]\ ([a-z]+)\ returned\ (.*)$ ]]; then
      ((text)) || echo "    (printed nothing)"
      echo "    ${dim}-> returned ${BASH_REMATCH[2]}${plain}"
      current=
    elif [[ $line =~ ^\[keru-core\]\ (.*)$ ]]; then
      echo "    ${dim}-- core: ${BASH_REMATCH[1]}${plain}"
    else
      console_text "$line"
      text=1
    fi
  done < <(console_of "$scenario")
}

# Console text as it came, the core's markers shown as the steps of the trail.
show_console_trail() {
  local scenario=$1 line
  while IFS= read -r line; do
    if [[ $line =~ ^\[keru-core\]\ (relayhub|traillog|wakeboot)\ (entry|returned) ]]; then
      continue
    elif [[ $line =~ ^\[keru-core\]\ (.*)$ ]]; then
      echo "    ${bold}>> $(name_lines <<< "${BASH_REMATCH[1]}")${plain}"
    else
      console_text "$line"
    fi
  done < <(console_of "$scenario")
}

# The HOB list that the core dumped, decoded by the status-log reader.
show_status_log() {
  local scenario=$1
  local dump=$step_dir/$scenario-$machine.hoblist.bin
  # The last dump: a failing run dumps the list again at its end.
  serial_of "$scenario" | awk '/^HOBLIST BEGIN / { block = "" } /^HOBLIST [0-9A-F]+$/ { block = block $2 }
    /^HOBLIST END$/ { last = block } END { printf "%s", last }' |
    perl -ne 'print pack("H*", $_)' > "$dump"
  if [[ ! -s $dump ]]; then
    echo "  (no HOB list dumped)"
  elif [[ -x $statuslog ]]; then
    echo "  status code log ($(basename "$statuslog") $(basename "$dump")):"
    "$statuslog" --images "$images" "$dump" 2>&1 | sed 's/^/    /'
  else
    echo "  status code log (the status-log reader is not built; the core's own listing):"
    serial_of "$scenario" | grep -e '^ *[0-9]\+  type ' | sed 's/^/  /'
  fi
}

# step TITLE SCENARIO [boot-scenario options...]: boots one scenario and judges it, on the
# processors want_step chose.
run_step() {
  local title=$1 scenario=$2 index=$((${#step_names[@]} + 1))
  shift 2
  echo
  echo "${bold}== step $index: $title  [$scenario on -machine $machine, $step_smp processor$( ((step_smp == 1)) || echo s)]${plain}"
  local output status machine_options
  step_dir=$(step_directory "$scenario")
  rm -rf "$step_dir"
  mapfile -t machine_options < <(step_machine_options)
  # Every step on a copy of --vars FILE, but the settings step (blank_store=1), whose checks
  # start from a blank store; without --vars the harness gives each a blank one.
  local seed_options=()
  [[ -n $run_vars && -z ${blank_store:-} ]] && seed_options=(--vars-seed "$run_vars")
  output=$(bash "$boot" --scenario "$scenario" --machine "$machine" --images "$images" \
    --core "$core" --reset "$reset" --out "$step_dir" --quiet "${machine_options[@]}" \
    "${seed_options[@]}" "$@" 2>&1)
  status=$?
  ((status == 130)) && exit 130
  step_names+=("$title")
  if ((status == 0)); then
    step_results+=(passed)
  elif ((status == 4)); then
    step_results+=(unwritten)
  else
    step_results+=(FAILED)
  fi
  LAST_OUTPUT=$output
  LAST_STATUS=$status
  LAST_SCENARIO=$scenario
}

verdict() {
  if ((LAST_STATUS == 0)); then
    echo "  ${green}passed${plain}"
  elif ((LAST_STATUS == 4)); then
    show_unwritten_pictures
  else
    echo "$LAST_OUTPUT" | grep -v '^platform scenario' | sed "s/^/  ${red}/; s/\$/${plain}/"
    echo "  ${red}FAILED${plain} (logs in $step_dir)"
  fi
  if ((verbose)); then
    echo "$LAST_OUTPUT" | sed 's/^/  /'
  fi
  show_saved "$LAST_SCENARIO"
}

echo "${bold}KERU on the emulated machine ($machine)${plain}: reset stub and test core of this tree,"
echo "no other firmware; images from $images"

shot_options=()
[[ -n $shots ]] && shot_options=(--screenshot "$shots")

if want_step boot 1; then
run_step "normal boot: relayhub, traillog, wakeboot dispatched in order" boot \
  --expect-console "$expected/normal-boot.console"
show_core boot
show_console_by_image boot
verdict
fi

if want_step boot 1 no-console; then
run_step "normal boot without a debug console (port 0x402 reads 0xFF)" boot --no-console
show_core boot | grep -e 'port 0x402' -e 'FAIL' -e 'checks passed'
verdict
fi

if want_step status-codes 1; then
run_step "status codes end to end into the MemoryLog HOB" status-codes \
  --expect-console "$expected/normal-boot.console"
show_core status-codes
show_status_log status-codes
verdict
fi

if want_step pm-timer 1; then
run_step "power-management decoding and the ACPI PM timer" pm-timer \
  --expect-console "$expected/normal-boot.console"
show_core pm-timer
verdict
fi

if want_step s3-sleep 1; then
run_step "a real sleep: S3 entered, woken by the RTC alarm, resumed to the waking vector" \
  s3-sleep --expect-console "$expected/s3-sleep.console"
serial_of s3-sleep | grep -e '^first boot' -e '^entering S3' -e '^second boot' -e 'wake reset' \
  -e 'through the sleep' -e 'PM1_STS' | sed 's/^  ok   /  ok: /; s/^/  /'
echo "  S3 resume trail on the debug console:"
show_console_trail s3-sleep
serial_of s3-sleep | grep -e '^S3 resume trail' -e '^  FAIL' | name_lines | sed 's/^/  /'
show_status_log s3-sleep
verdict
fi

if want_step s3-smm-64 2; then
run_step "wake from S3 with SMM (2 processors): SMIs, SMRAM closed and locked, SMM signals" \
  s3-smm-64 --expect-console "$expected/s3-smm-64.console"
echo "  S3 resume trail on the debug console:"
show_console_trail s3-smm-64
serial_of s3-smm-64 | grep -e '^S3 resume trail' -e 'SMI' -e 'SMRAM' -e 'SMM heard' -e '^  FAIL' |
  name_lines | sed 's/^  ok   /  ok: /; s/^/  /'
verdict
fi

if want_step dxe-settings 1; then
blank_store=1 run_step "platform settings: the KERU Settings form across two boots (DXE)" dxe-settings \
  --expect-console "$expected/dxe-settings.console" "${shot_options[@]}"
settings_vars=$step_dir/dxe-settings-$machine.vars.fd
serial_of dxe-settings | awk '
  /^SETUP SCREEN BEGIN / { sub(/^SETUP SCREEN BEGIN /, ""); print "  settings screen, " $0 ":"; show = 1; next }
  /^SETUP SCREEN END/ { show = 0; next }
  show { print "    " $0; next }
  /^boot [12]: / || /^reset: / || /^variable store: / { print "  " $0; next }
  /^KEY / { sent = $2; next }
  /^key [^:]*: / { sub(/^key /, ""); split($0, part, ": "); sub(/^[^:]*: /, "");
    printf "  key pressed (sendkey %s): %s -> %s\n", sent, part[1], $0; next }
  /^  FAIL / { print "  " $0; next }
  /^  ok   (boot [12]: (standard VGA|the graphics console)|boot [12], the (form|console): the display|variable PlatformConfig|tokens 34 and 35|both set before|every pool buffer of the driver)/ {
    sub(/^  ok   /, "  ok: "); print }'
show_console_by_image dxe-settings
if [[ -s $step_dir/dxe-settings-$machine.keys.log ]]; then
  echo "  keys sent through the emulator's monitor: $(tr '\n' ' ' < "$step_dir/dxe-settings-$machine.keys.log")"
fi
if [[ -n $shots ]]; then
  echo "$LAST_OUTPUT" | grep '^screenshot ' | sed 's/^/  /'
fi
echo "  the variables flash of this step, which the Linux steps boot on a copy of: $settings_vars"
verdict
fi

# The Linux step: Debian's kernel as the operating system, one sleep to RAM and one wake.
linux_kernel=$host/Platform/Linux/debian/vmlinuz
linux_initramfs=$host/Platform/Linux/initramfs.cpio

# "Linux version ..." and the other lines of the kernel around the sleep and the wake.
show_linux_lines() {
  serial_of "$1" | grep -E -e '^\[ *[0-9.]+\] (Linux version|ACPI: PM: \(supports|vesafb: mode|Console: switching)' \
    -e '^\[ *[0-9.]+\] (PM: suspend (entry|exit)|ACPI: PM: (Preparing|Low-level resume|Waking up))' \
    -e '^\[ *[0-9.]+\] (smpboot: Booting|Enabling non-boot|CPU1 is up|reboot: Power down)' \
    -e '^keru-init: ' -e '^(PASS|FAIL): ' | sed 's/^/    /'
}

# The debug console from the wake on: wakeboot's trail of the resume.
show_resume_trail() {
  local line
  console_of "$1" | sed -n '/^\[keru-core\] woken from S3, wake 1$/,/^\[keru-core\] woken from S3, wake 2$/p' |
    grep -v '^\[keru-core\] woken from S3, wake 2$' |
    while IFS= read -r line; do
      if [[ $line =~ ^\[keru-core\]\ (relayhub|traillog|wakeboot)\ (entry|returned) ]]; then
        continue
      elif [[ $line =~ ^\[keru-core\]\ (.*)$ ]]; then
        echo "    ${bold}>> ${BASH_REMATCH[1]}${plain}"
      else
        console_text "$line"
      fi
    done
}

# How long each phase took, from the times the harness noted.
show_phases() {
  local file=$step_dir/$1-$machine.phases
  [[ -s $file ]] || { echo "  (no phase times noted)"; return; }
  awk '{ t[$1] = $2 }
    function span(what, from, to) { if ((from in t) && (to in t)) printf "    %-52s %6.2f s\n", what, t[to] - t[from] }
    END {
      span("firmware: power-on to the kernel'"'"'s entry (PEI, DXE)", "power-on", "kernel-entry")
      span("Linux: kernel entry to /init", "kernel-entry", "init")
      span("Linux: /init to the suspend", "init", "suspend-entry")
      span("asleep: suspend entry to the wake (RTC alarm)", "suspend-entry", "wake")
      span("firmware: wake to the waking vector (PEI, S3 resume)", "wake", "waking-vector")
      span("Linux: waking vector to the end of the resume", "waking-vector", "suspend-exit")
      span("in all, power-on to the verdict", "power-on", "verdict")
    }' "$file"
}

linux_step() {
  local title=$1 scenario=$2 smm=0
  shift 2
  if [[ ${1:-} == --show-smm ]]; then
    smm=1
    shift
  fi
  if [[ ! -f $linux_kernel || ! -f $linux_initramfs ]]; then
    echo
    echo "${bold}== step $((${#step_names[@]} + 1)): $title  [$scenario on -machine $machine]${plain}"
    echo "  ${red}no Linux kernel fetched${plain}: the configure step of $host could not download"
    echo "  Debian's linux-image-amd64 and busybox-static (see its messages)"
    step_names+=("$title")
    step_results+=(FAILED)
    return
  fi
  # Linux boots on a copy of the store the settings step wrote, which holds 1024x768, or of a
  # seeded one; with --vars FILE on a copy of FILE, whose mode the core names to /init.
  local linux_vars=(--vars-seed "$run_vars")
  if [[ -z $run_vars ]]; then
    if [[ -z ${settings_vars:-} || ! -f $settings_vars ]]; then
      settings_vars=$logs/seed-1024x768.fd
      "$host/Tools/VarStore/keru-vars" --seed 1024x768 "$settings_vars" > /dev/null
    fi
    linux_vars=(--vars-seed "$settings_vars" --linux-words keru.mode=1024x768)
  fi
  # A scenario with an initramfs of its own (the efivarfs selftest's) gets it built here.
  local initramfs_target initramfs
  read -r initramfs_target initramfs < <(scenario_initramfs "$scenario" "$host/Platform/Linux")
  if [[ ! -f $initramfs ]] &&
    ! cmake --build "$host" --target "$initramfs_target" > "$logs/$initramfs_target.log" 2>&1; then
    echo "  ${red}could not build $initramfs_target${plain} (log: $logs/$initramfs_target.log)"
  fi
  run_step "$title" "$scenario" --kernel "$linux_kernel" --initramfs "$initramfs" \
    --timeout 300 "${linux_vars[@]}" --progress-fd "$shown" "$@"
  if ((smm)); then
    show_linux_smm "$scenario"
    verdict
    return
  fi
  echo "  test core, the boot before Linux:"
  serial_of "$scenario" | grep -E '^(variable store: |the harness expects |kernel: |initramfs: |e820: |ACPI: RSDP|command line: |saving side: )' |
    sed 's/^/    /'
  echo "  the kernel and /init on the serial port:"
  show_linux_lines "$scenario"
  echo "  test core at the wake:"
  serial_of "$scenario" | grep -E -e '^(woken from S3|boot script executor:|WakeTransferRoutine:)' \
    -e '^  (ok|FAIL) +(PM1_STS|display restored|SCI_EN)' | sed 's/^  ok   /  ok: /; s/^/    /' | head -n 12
  echo "  wakeboot's trail of the resume on the debug console:"
  show_resume_trail "$scenario"
  show_status_log "$scenario"
  echo "  phase times (as the serial lines arrived):"
  show_phases "$scenario"
  if [[ -n $shots ]]; then
    echo "$LAST_OUTPUT" | grep '^screenshot ' | sed 's/^/  /'
  fi
  verdict
}

# What SMM saw in a Linux run on two processors (the trail of the other Linux step shows
# the resume's steps).
show_linux_smm() {
  serial_of "$1" | grep -E -e '^(keru-init: |SMM resume routine:|SMI handler)' \
    -e '^  (ok|FAIL) +(processor 1|SMRAM|SMM heard|each signal|the boot-script-done|display restored)' \
    -e '^\[ *[0-9.]+\] (smpboot: Total|Disabling non-boot|smpboot: CPU 1 is now offline|Enabling non-boot|CPU1 is up)' |
    sed 's/^  ok   /  ok: /; s/^/    /'
}

if want_step linux-s3 1; then
  linux_step "Debian's Linux: booted at the stored 1024x768, asleep to RAM, woken through wakeboot" \
    linux-s3 "${shot_options[@]}"
fi

if want_step linux-s3 2 smp2; then
  linux_step "Debian's Linux on two processors with SMM: SMRAM, SMM resume routine, both SMM signals" \
    linux-s3 --show-smm
fi

# The same kernel through its own EFI stub on the platform's UEFI environment: the stub's
# lines on ConOut (the serial log), the EFI memory map, ExitBootServices, efifb at the mode
# cfgpanel's choice produced, "PlatformConfig" read and written through efivarfs; then the
# next boot on the same variables file, at the 1280x1024 Linux wrote.
if want_step linux-efi-vars 1; then
  efi_vars=$logs/efi-round-trip-$machine.vars.fd
  mkdir -p "$logs"
  head -c 131072 /dev/zero | tr '\0' '\377' > "$efi_vars"
  run_step "Debian's Linux through its EFI stub: ConOut, efifb at 1024x768, PlatformConfig through efivarfs" \
    linux-efi-vars --kernel "$linux_kernel" --initramfs "$linux_initramfs" --timeout 300 \
    --vars "$efi_vars" "${shot_options[@]}"
  serial_of linux-efi-vars | grep -E -e '^(kernel: EFI|memory map: |efi map: |entering the kernel|EFI stub: |LoadFile2: |ExitBootServices: |keru-init: )' \
    -e '^\[ *[0-9.]+\] (efi: |efifb: mode)' | sed 's/^/    /'
  if [[ -n $shots ]]; then
    echo "$LAST_OUTPUT" | grep '^screenshot ' | sed 's/^/  /'
  fi
  verdict
  # The next boot needs what this one wrote: it runs after it, never alone.
  want_step linux-efi-second-boot 1 || true
  run_step "The next boot on that variables file: cfgpanel, the console and efifb at 1280x1024" \
    linux-efi-second-boot --kernel "$linux_kernel" --initramfs "$linux_initramfs" --timeout 300 \
    --vars "$efi_vars" "${shot_options[@]}"
  serial_of linux-efi-second-boot | grep -E -e '^(variable store: |keru-init: )' \
    -e '^  ok   (cfgpanel applied|the graphics console set)' -e '^\[ *[0-9.]+\] efifb: mode' |
    sed 's/^  ok   /  ok: /; s/^/    /'
  if [[ -n $shots ]]; then
    echo "$LAST_OUTPUT" | grep '^screenshot ' | sed 's/^/  /'
  fi
  verdict
fi

# The scenarios asked for with --only that have no step above: a plain step each.
mapfile -t plain_scenarios < <(uncovered_scenarios)
for scenario in "${plain_scenarios[@]}"; do
  scenario_needs "$scenario"
  want_step "$scenario" "${need_processors%-*}" || continue
  title=$(scenario_summaries | awk -F '\t' -v name="$scenario" '$1 == name { print $2 }')
  plain_options=(--timeout "$need_limit")
  [[ -n $need_expect ]] && plain_options+=(--expect-console "$need_expect")
  [[ $need_kind == fails ]] && plain_options+=(--expect-failure)
  [[ $need_kind == readonly ]] && plain_options+=(--vars-readonly)
  if [[ $need_kind == linux ]]; then
    linux_step "$title" "$scenario" "${plain_options[@]}" "${shot_options[@]}"
    continue
  fi
  run_step "$title" "$scenario" "${plain_options[@]}"
  show_core "$scenario"
  show_console_by_image "$scenario"
  show_status_log "$scenario"
  verdict
done

echo
echo "${bold}summary ($machine)${plain}"
failed=0 unwritten=0
for i in "${!step_names[@]}"; do
  if [[ ${step_results[i]} == passed ]]; then
    echo "  ${green}passed${plain}  step $((i + 1)): ${step_names[i]}"
  elif [[ ${step_results[i]} == skipped ]]; then
    echo "  skipped step $((i + 1)): ${step_names[i]}"
  elif [[ ${step_results[i]} == unwritten ]]; then
    echo "  ${green}passed${plain}  step $((i + 1)): ${step_names[i]} ${red}(a picture was not written)${plain}"
    unwritten=1
  else
    echo "  ${red}FAILED${plain}  step $((i + 1)): ${step_names[i]}"
    failed=1
  fi
done
if ((failed)); then
  echo "${red}failing steps above; logs in $logs${plain}"
  exit 1
fi
if ((unwritten)); then
  echo "${green}every step passed on -machine $machine${plain}; ${red}pictures could not be written to $shots${plain}"
  exit 1
fi
echo "${green}every step passed on -machine $machine${plain}"
