# Shared by ./keru and the verb scripts (sourced): every verb's usage, the checks of the
# arguments that several verbs take, the one rule for path arguments, and the locks that keep
# two runs apart. Nothing here builds or boots anything.

# The verbs, one block each: the synopsis, then indented lines of what it does and of every
# flag it takes. ./keru help prints them all, ./keru VERB --help its own block, and an
# argument error names the problem above it.
read -r -d '' KERU_VERB_USAGE <<'VERBS' || true
run [--machine pc|q35] [--smp 1|2] [--memory SIZE] [--only SCENARIO[,SCENARIO...]] [--screenshot DIR] [--logs DIR] [--vars FILE] [--verbose]
    build the images and the test core, boot the images on the test platform and show each step
    --machine pc|q35     the emulated chipset (default pc)
    --smp 1|2            processors for the steps that need no count of their own
    --memory SIZE        RAM of the machine, 256M to 2G (default 256M; the Linux steps 512M)
    --only LIST          just these scenarios (./keru scenarios lists them; "linux" is the
                         Linux steps, the EFI ones included)
    --screenshot DIR     save the screens of the settings and Linux steps as PNG files in DIR
    --logs DIR           where the steps' logs go (default build/host/platform-run/MACHINE)
    --vars FILE          every step but the settings step boots on a copy of this variables
                         file (only read); by default each boots on a blank one, and Linux
                         on a copy of the settings step's
    --verbose            the harness's whole output after each step
test [-- CTEST-ARGUMENTS...]
    build every flavour and run every test, then check that ./keru installs all they used;
    the last line names every stage with its result
    -- ARGUMENTS         passed on to the host suite's ctest (for example -- -R 'where')
build
    build the images and the host flavour only
scenarios
    every scenario of the test platform with its summary, its machines and what it needs
statuslog FILE
    print the status code log and handler tables of a HOB list dump (a regular file of at
    most 64 MiB), with each handler's function when the images' debug twins are built
info [IMAGE...]
    describe built images and check their required form; IMAGE is a file or a module name
    (relayhub, traillog, wakeboot, cfgpanel), the four modules without one
debug [--machine pc|q35] [--smp 1|2] [--memory SIZE] [--vars FILE] [--batch FILE] [SCENARIO]
    boot a scenario (default boot) under gdb with every image's symbols in place
    --vars FILE          boot on a copy of this variables file (only read), not a blank one
    --batch FILE         run the gdb commands of FILE instead of a prompt
    the exit status is the scenario's verdict when it ran to its end under gdb (0: passed),
    gdb's otherwise; linux-s3 and the other Linux scenarios boot Debian's kernel
bench
    the speed and size table, each figure beside its baseline
fuzz NAME SECONDS [LIBFUZZER-OPTIONS...]
    a longer run of one fuzzer
soak [--machine pc|q35] [--cycles N] [--smp 1|2] [--memory SIZE] [--vars FILE] [--efi]
    Debian's Linux sleeps to RAM and wakes N times (25) through wakeboot, on both machines
    unless --machine names one; a line per wake and a summary at the end
    --vars FILE          boot on a copy of this variables file (only read) instead of a
                         seeded one holding 1024x768
    --efi                the kernel through its own EFI stub, "PlatformConfig" read through
                         the runtime services after each wake
where 'ASSERT PATH(LINE): CONDITION'
    the source file and line of the check that printed an assertion line (also as copied
    from ./keru run, with its "    | " in front)
closure [--without PACKAGE]...
    check that every file the builds and tests used comes from a package ./keru installs
    --without PACKAGE    check as though the table lacked PACKAGE
format [--check] [FILE...]
    format the tree's C++ (every tracked .cpp, .h and .c, or the FILEs given, which must be
    such files) in place
    --check              change nothing: list what is not formatted, exit 1 if any
setup [--machine pc|q35] [--smp 1|2] [--memory SIZE] [--vnc] [--vars FILE] [--logs DIR]
    boot to the KERU Settings form for a person at the keyboard (a QEMU window, or a VNC
    server on 127.0.0.1), then on at the chosen resolution
    --vnc                a VNC server even when a display is there
    --vars FILE          the variables file (default build/host/vars/MACHINE.fd, made blank
                         the first time)
    --logs DIR           where the run's logs go (default build/host/setup-logs)
vars [--machine pc|q35] [--reset | --seed WIDTHxHEIGHT] [FILE]
    list a variables file's variables and its store's state (FILE: by default the file of
    ./keru setup, build/host/vars/MACHINE.fd)
    --machine pc|q35     whose setup file, when no FILE is named (default pc)
    --reset              blank the file (made when missing)
    --seed WxH           write a store holding that resolution choice (PlatformConfig)
powercut [--machine pc|q35] [--cuts N] [--seed S] [--out DIR] [--prebuilt]
    cut the power N times (200) while "PlatformConfig" is written again and again; every
    boot must find a valid store and the last value written or the next
    --cuts N             the number of cuts, 1 to 99999
    --seed S             the seed of the delays before each cut (default 1)
    --out DIR            where the logs and the variables file go (default
                         build/host/powercut-logs/MACHINE)
    --prebuilt           the images and the test core as they are built, nothing built
help
    this list
VERBS
export KERU_VERB_USAGE

# Relative paths given to any verb are taken from the directory the caller stood in.
KERU_CALLER_DIR=${KERU_CALLER_DIR:-$PWD}
export KERU_CALLER_DIR

declare -F die >/dev/null || die() { echo "keru: $*" >&2; exit 1; }

# keru_usage VERB: the verb's block of the table, as "usage: ./keru SYNOPSIS" and its lines.
keru_usage() {
  awk -v verb="$1" '
    /^[^ ]/ { shown = ($1 == verb); if (shown) print "usage: ./keru " $0; next }
    shown' <<<"$KERU_VERB_USAGE"
}

# keru_usage_error VERB MESSAGE: the problem and the verb's usage on the error output, exit 2.
keru_usage_error() {
  {
    echo "keru $1: $2"
    keru_usage "$1"
  } >&2
  exit 2
}

# keru_path ARGUMENT: the absolute path a path argument names. One rule for every verb: a
# relative path is taken from the directory ./keru was started in, never from the root.
keru_path() {
  [[ -n $1 ]] || return 1
  if [[ $1 == /* ]]; then
    realpath -m -- "$1"
  else
    realpath -m -- "$KERU_CALLER_DIR/$1"
  fi
}

# The RAM the test core can use on both machines: all of it must lie below 4 GiB, in one
# range below the PCI hole and the framebuffer at 0xC0000000, which q35 starts at 2816 MiB
# (more RAM and it moves the rest above 4 GiB, where the core's memory map has no room).
KERU_MEMORY_MIN_MIB=256
KERU_MEMORY_MAX_MIB=2048

# keru_memory_mib SIZE: SIZE (N, NM or NG; N alone is MiB) in MiB on the output, or a
# message on the error output and status 1 when it is no size or outside the range.
keru_memory_mib() {
  local size=$1 mib
  if [[ $size =~ ^([0-9]{1,6})([Mm]|[Mm]i[Bb]|[Mm][Bb])?$ ]]; then
    mib=$((10#${BASH_REMATCH[1]}))
  elif [[ $size =~ ^([0-9]{1,3})([Gg]|[Gg]i[Bb]|[Gg][Bb])$ ]]; then
    mib=$((10#${BASH_REMATCH[1]} * 1024))
  else
    echo "--memory takes a size such as 512M or 1G, not '$size'" >&2
    return 1
  fi
  if ((mib < KERU_MEMORY_MIN_MIB || mib > KERU_MEMORY_MAX_MIB)); then
    echo "--memory $size is outside the range the test core maps: ${KERU_MEMORY_MIN_MIB}M to $((KERU_MEMORY_MAX_MIB / 1024))G" >&2
    return 1
  fi
  echo "$mib"
}

# keru_check_machine VERB VALUE / keru_check_smp VERB VALUE: usage errors for bad values.
keru_check_machine() {
  [[ $2 == pc || $2 == q35 ]] || keru_usage_error "$1" "--machine takes pc or q35, not '$2'"
}
keru_check_smp() {
  [[ $2 == 1 || $2 == 2 ]] || keru_usage_error "$1" "--smp takes 1 or 2, not '$2'"
}

# keru_lock FILE WHAT: holds an exclusive lock on FILE (created if need be) for as long as
# this process and what it starts live; WHAT names the holder for whoever finds it taken.
# Refuses at once (status 1, with the holder's line) when another process holds it.
keru_lock() {
  local file=$1 what=$2 fd holder
  mkdir -p "$(dirname "$file")"
  exec {fd}<>"$file"
  if ! flock -n "$fd"; then
    holder=$(cat "$file" 2>/dev/null)
    exec {fd}>&-
    echo "keru: another run holds $file: ${holder:-one that is starting}; wait for it to end" >&2
    return 1
  fi
  echo "$what (process $$)" >"$file"
}

# keru_lock_wait FILE WHAT: the same, but waits for the holder, saying so once.
keru_lock_wait() {
  local file=$1 what=$2 fd
  mkdir -p "$(dirname "$file")"
  exec {fd}<>"$file"
  if ! flock -n "$fd"; then
    echo "keru: waiting for $(cat "$file" 2>/dev/null || echo 'another run') to release $file" >&2
    flock "$fd"
  fi
  echo "$what (process $$)" >"$file"
}
