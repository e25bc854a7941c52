# The kernel's own efivarfs selftest inside the Linux booted through its EFI stub (sourced
# by /init, which defines say, fail and finish, and has mounted efivarfs where the selftest
# looks for it). The selftest creates, reads and deletes variables of its own GUID and must
# leave the firmware's "PlatformConfig" as it was.
efivarfs_selftest() {
  local efivars=/sys/firmware/efi/efivars log=/tmp/efivarfs-selftest.log status ran passed failed
  local config=PlatformConfig-7235c51c-0c80-4cab-87ac-3b084a6304b1 before after
  grep -q " $efivars efivarfs " /proc/mounts || fail "efivarfs not mounted on $efivars"
  before=$(od -An -tx1 "$efivars/$config" 2> /dev/null)
  [ -n "$before" ] || fail "no $config in efivarfs before the selftest"
  (cd /selftest/efivarfs && /bin/bash ./efivarfs.sh) > $log 2>&1
  status=$?
  sed 's/^/selftest | /' $log > /dev/ttyS0
  ran=$(grep -c '^running ' $log)
  passed=$(grep -c '^  \[PASS\]' $log)
  failed=$(grep -c '^  \[FAIL\]' $log)
  [ "$status" = 0 ] && [ "$ran" -gt 0 ] && [ "$passed" = "$ran" ] && [ "$failed" = 0 ] ||
    fail "efivarfs selftest: exit status $status, $passed of $ran tests passed, $failed failed"
  after=$(od -An -tx1 "$efivars/$config" 2> /dev/null)
  [ "$after" = "$before" ] || fail "$config changed over the selftest: $before, now $after"
  say "efivarfs selftest: $passed of $ran tests passed, $config unchanged"
  finish PASS
}
