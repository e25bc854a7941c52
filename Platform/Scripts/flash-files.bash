# The machine's two flash devices as boot-scenario.sh gives them to the emulator, sourced
# by it. Unit 0 is the code device, read-only: the reset stub itself (64 KiB, mapped at
# 0xFFFF0000). Unit 1 is the variables device (128 KiB, mapped at 0xFFFD0000), the file
# that holds the UEFI variable store. The emulator maps unit 1 only when unit 0 is there.
#
# Which variables file a run gets:
#   (none)              a blank store of its own, OUT/SCENARIO-MACHINE.vars.fd, made anew
#   --vars-seed FILE    a copy of FILE in that place (FILE is only read)
#   --vars FILE         FILE itself, written in place (./keru setup, the power cuts)
# --vars-readonly gives the variables device to the emulator read-only, as a write-protected
# part: programs and erases then fail with the device's status error bits.
# The file is locked (flock) for as long as the emulator runs; a second run on it is refused.

readonly KERU_VARS_FILE_SIZE=131072

vars_refuse() {
  echo "boot-scenario: $*" >&2
  return 1
}

# vars_file_check FILE: an existing regular file of the device's size, usable on the
# emulator's command line (its -drive option takes no commas in a file name).
vars_file_check() {
  local file=$1 size
  [[ $file == /* ]] || vars_refuse "variables file '$file' is not an absolute path" || return 1
  [[ -f $file ]] || vars_refuse "no variables file $file" || return 1
  [[ $file != *,* ]] ||
    vars_refuse "variables file name '$file' has a comma, which the emulator cannot take" || return 1
  size=$(stat -c %s -- "$file")
  ((size == KERU_VARS_FILE_SIZE)) ||
    vars_refuse "variables file $file is $size bytes, not the device's $KERU_VARS_FILE_SIZE"
}

# vars_blank FILE: a blank device, every byte 0xFF (erased flash).
vars_blank() {
  head -c "$KERU_VARS_FILE_SIZE" /dev/zero | tr '\0' '\377' > "$1"
}

# vars_prepare OUT SCENARIO MACHINE IN-PLACE SEED: sets vars_file to the file the run uses
# and takes its lock on descriptor vars_lock, which the emulator inherits. Says why on
# standard error and fails when it cannot.
vars_prepare() {
  local out=$1 scenario=$2 machine=$3 in_place=$4 seed=$5
  if [[ -n $in_place ]]; then
    vars_file_check "$in_place" || return 1
    vars_file=$in_place
  else
    vars_file=$out/$scenario-$machine.vars.fd
    rm -f "$vars_file"
    if [[ -n $seed ]]; then
      vars_file_check "$seed" || return 1
      cp -- "$seed" "$vars_file" || vars_refuse "cannot copy $seed to $vars_file" || return 1
    else
      vars_blank "$vars_file" || vars_refuse "cannot write $vars_file" || return 1
    fi
  fi
  exec {vars_lock}< "$vars_file" || vars_refuse "cannot open $vars_file" || return 1
  flock -n "$vars_lock" || vars_refuse "variables file $vars_file is in use by another emulator run"
}

# flash_drive_args CODE READONLY PIDFILE: the emulator options of both devices, into
# flash_args, and the file where the emulator notes its process id (the power cuts kill the
# emulator itself, at once, as a cut would stop the machine).
flash_drive_args() {
  local code=$1 readonly=$2 pidfile=$3 vars_mode=
  ((readonly)) && vars_mode=,readonly=on
  rm -f "$pidfile"
  flash_args=(-drive "if=pflash,format=raw,unit=0,readonly=on,file=$code"
              -drive "if=pflash,format=raw,unit=1,file=$vars_file$vars_mode"
              -pidfile "$pidfile")
}
