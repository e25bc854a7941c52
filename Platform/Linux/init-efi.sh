# The checks of the scenarios that boot Linux through its EFI stub, sourced by /init (which
# defines say, fail, finish, screenshot, sleep_once and the framebuffer's fb_name and fb_size).

# What an EFI boot shows: the firmware's system table seen, efifb on the GOP's framebuffer.
efi_checks() {
  [ -d /sys/firmware/efi ] || fail "no /sys/firmware/efi: Linux did not see an EFI boot"
  banner=$(dmesg | grep -m1 'efi: EFI v')
  say "EFI: ${banner#*] }"
  case $banner in
    *"efi: EFI v2.70 by KERU test platform"*) ;;
    *) fail "the kernel names another firmware: $banner" ;;
  esac
  [ "$fb_name" = "EFI VGA" ] || fail "framebuffer $fb_name, not efifb"
  case $(dmesg | grep -m1 'efifb: mode is') in
    *"efifb: mode is ${mode}x32,"*) ;;
    *) fail "efifb not at ${mode}x32" ;;
  esac
  say "EFI: efifb $(dmesg | grep -m1 'efifb: mode is' | sed 's/.*efifb: //')"
}

# "PlatformConfig" through efivarfs: the module from Debian's kernel package (efivarfs is not
# built in), the file system, and the variable as 4 bytes of attributes and its data.
config_var=/sys/firmware/efi/efivars/PlatformConfig-7235c51c-0c80-4cab-87ac-3b084a6304b1
volatile_var=/sys/firmware/efi/efivars/KeruVolatile-7235c51c-0c80-4cab-87ac-3b084a6304b1

efivars_mount() {
  insmod /lib/modules/efivarfs.ko || fail "insmod efivarfs.ko refused"
  mount -t efivarfs efivarfs /sys/firmware/efi/efivars || fail "efivarfs not mounted"
}

# Sets config_attributes, config_mode (WIDTHxHEIGHT, or "none" below 8 bytes of data) and
# config_bytes from the variable (little-endian).
config_read() {
  [ -e "$config_var" ] || fail "no PlatformConfig in efivarfs"
  set -- $(od -An -v -tu1 "$config_var")
  [ $# -ge 4 ] || fail "PlatformConfig of $# bytes, fewer than its 4 bytes of attributes"
  config_bytes=$(($# - 4))
  config_attributes=$(($1 + $2 * 256 + $3 * 65536 + $4 * 16777216))
  shift 4
  config_mode=none
  if [ "$config_bytes" -ge 8 ]; then
    config_mode="$(($1 + $2 * 256 + $3 * 65536))x$(($5 + $6 * 256 + $7 * 65536))"
  fi
}

# config_expect WHEN MODE: the variable holds attributes 7 and 8 bytes of MODE.
config_expect() {
  config_read
  say "EFI: PlatformConfig $1: attributes $config_attributes, $config_mode, $config_bytes bytes of data"
  [ "$config_attributes $config_mode $config_bytes" = "7 $2 8" ] ||
    fail "PlatformConfig $1 reads $config_attributes $config_mode $config_bytes, not 7 $2 8"
}

# The octal escapes of a 32-bit little-endian number, for printf.
le32() {
  printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}

# config_write WIDTH HEIGHT: attributes 7 (non-volatile, boot service and runtime access)
# and the resolution in one write, as efivarfs takes it, once the immutable flag that
# efivarfs puts on a variable it does not know is cleared.
config_write() {
  chattr -i "$config_var" || fail "the immutable flag of PlatformConfig stays"
  printf "$(le32 7)$(le32 "$1")$(le32 "$2")" > "$config_var" ||
    fail "efivarfs refused the write of $1x$2"
}

# The escapes of bytes given in hexadecimal (0700...), for printf.
hex_escapes() {
  local hex=$1 out=
  while [ -n "$hex" ]; do
    out="$out\\$(printf %03o "0x${hex%"${hex#??}"}")"
    hex=${hex#??}
  done
  printf %s "$out"
}

# One boot of the bad-values chain: the harness names what the variable must hold now
# (keru.var=ATTRIBUTES-MODE-BYTES, or none) and what to write next (keru.write=HEX, the 4
# bytes of attributes and the data, or delete), and whether the store must refuse it
# (keru.refused=1). The firmware's own boot-services-only variable must stay out of sight.
bad_vars_boot() {
  local want= write= refused=0 word got
  for word in $(cat /proc/cmdline); do
    case $word in
      keru.var=*) want=${word#keru.var=} ;;
      keru.write=*) write=${word#keru.write=} ;;
      keru.refused=1) refused=1 ;;
    esac
  done
  ! ls /sys/firmware/efi/efivars | grep -q '^KeruBootOnly-' ||
    fail "a variable with boot service access only shows in efivarfs"
  if [ "$want" = none ]; then
    [ ! -e "$config_var" ] || fail "PlatformConfig exists, though the last boot deleted it"
    say "EFI: no PlatformConfig, as the last boot left it"
  else
    config_read
    got=$config_attributes-$config_mode-$config_bytes
    say "EFI: PlatformConfig at this boot: $got"
    [ "$got" = "$want" ] || fail "PlatformConfig is $got, not $want"
  fi
  case $write in
    "") ;;
    delete)
      chattr -i "$config_var" || fail "the immutable flag of PlatformConfig stays"
      rm "$config_var" || fail "efivarfs refused to delete PlatformConfig"
      say "EFI: PlatformConfig deleted"
      ;;
    *)
      [ ! -e "$config_var" ] || chattr -i "$config_var" || fail "the immutable flag stays"
      printf "$(hex_escapes "$write")" > "$config_var" 2> /dev/null
      config_read
      got=$config_attributes-$config_mode-$config_bytes
      if [ "$refused" = 1 ]; then
        [ "$got" = "$want" ] || fail "the write of $write, which the store refuses, left $got"
        say "EFI: $write refused, PlatformConfig still $got"
      else
        [ "$(od -An -v -tx1 "$config_var" | tr -d ' \n')" = "$write" ] ||
          fail "efivarfs holds $got after the write of $write"
        say "EFI: wrote $write, PlatformConfig now $got"
      fi
      ;;
  esac
}

efi_scenario() {
  efi_checks
  case $scenario in
    linux-efi-boot)
      screenshot 1 linux-efi-console
      finish PASS
      ;;
    linux-efi-vars)
      screenshot 1 linux-efi-console
      efivars_mount
      config_expect "through efivarfs" 1024x768
      config_write 1280 1024
      config_expect "written" 1280x1024
      # A volatile variable (attributes 6): there for this boot, gone at the next.
      printf "$(le32 6)\\001" > "$volatile_var" || fail "efivarfs refused a volatile variable"
      [ "$(od -An -v -tx1 "$volatile_var" | tr -d ' \n')" = 0600000001 ] ||
        fail "the volatile variable does not read back"
      say "EFI: a volatile variable created (attributes 6)"
      finish PASS
      ;;
    linux-efi-selftest)
      efivars_mount
      # The selftest comes in an addition to the initramfs (Linux/EfivarfsSelftest).
      [ -f /lib/keru/efivarfs-selftest.sh ] || fail "no efivarfs selftest in this initramfs"
      . /lib/keru/efivarfs-selftest.sh
      efivarfs_selftest
      ;;
    linux-efi-second-boot)
      efivars_mount
      config_expect "at the next boot" 1280x1024
      [ ! -e "$volatile_var" ] || fail "the last boot's volatile variable survived the reset"
      say "EFI: the last boot's volatile variable is gone"
      screenshot 1 linux-efi-second-boot
      finish PASS
      ;;
    linux-efi-reboot)
      efivars_mount
      if [ "$mode" = 1024x768 ]; then
        # The first boot: the write, then a reset through the FADT's reset register.
        config_expect "before the reboot" 1024x768
        config_write 1280 1024
        config_expect "written" 1280x1024
        say "EFI: rebooting"
        sync
        reboot -f
        sleep 1000
      fi
      config_expect "after the reboot" 1280x1024
      finish PASS
      ;;
    linux-efi-bad-vars)
      efivars_mount
      bad_vars_boot
      finish PASS
      ;;
    linux-efi-s3)
      efivars_mount
      config_expect "before the sleep" 1024x768
      sleep_once 1
      config_expect "after the wake" 1024x768
      finish PASS
      ;;
    linux-efi-soak)
      efivars_mount
      wake=1
      while [ $wake -le "$cycles" ]; do
        sleep_once $wake
        config_expect "after wake $wake" 1024x768
        wake=$((wake + 1))
      done
      say "$cycles wakes, every one back, the runtime services after each"
      finish PASS
      ;;
    *)
      fail "unknown EFI scenario $scenario"
      ;;
  esac
}
