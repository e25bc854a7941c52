# The scenarios of the test platform as the harness sees them (sourced by ./keru and
# Platform/run.sh): each one's name and summary as the test core's scenario tables have them
# (Platform/Core/Scenarios/Scenarios*.cpp, read from the source, so nothing is built), and
# what the harness must give it: processors, memory, the Linux kernel, a person, the
# expected debug console.

scenarios_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# What each scenario needs from the harness, by name; the summary comes from the core.
#   processors  1-2 (either), 2 (the SMM wakes: the SMI to all but this one needs another)
#   memory      the least RAM in MiB it runs with (the default is that, or 256)
#   kind        firmware; linux (Debian's kernel and our initramfs, an OS verdict); fails (the
#               core must report the failure); person (waits at the form: ./keru setup);
#               readonly (the variables device write-protected); powercut (the writer and
#               its checks that ./keru powercut drives)
#   limit       seconds the emulator may run
#   expect      the debug console it must print (Tests/Platform/Expected), - for none
read -r -d '' scenario_needs_table <<'NEEDS' || true
# name                     processors memory kind      limit expect
boot                       1-2        256    firmware  30    normal-boot.console
status-codes               1-2        256    firmware  30    normal-boot.console
traillog-alone             1-2        256    firmware  30    traillog-alone.console
exception                  1-2        256    fails     30    exception.console
pm-timer                   1-2        256    firmware  30    normal-boot.console
s3-resume                  1-2        256    firmware  30    s3-resume.console
s3-resume-aligned-entry    1-2        256    firmware  30    s3-resume.console
s3-sleep                   1-2        256    firmware  30    s3-sleep.console
s3-resume-16bit            1-2        256    firmware  30    s3-resume-16bit.console
s3-smm-32                  2          256    firmware  30    s3-smm-32.console
s3-smm-64                  2          256    firmware  30    s3-smm-64.console
s3-smm-other               1-2        256    firmware  30    s3-smm-other.console
s3-64bit-vector            1-2        256    firmware  30    s3-64bit-vector.console
s3-no-pool                 1-2        256    firmware  30    s3-no-pool.console
count-s3-resume            1-2        256    firmware  120   -
count-s3-smm               2          256    firmware  120   -
count-report-0             1-2        256    firmware  120   -
count-report-10            1-2        256    firmware  120   -
count-report-100           1-2        256    firmware  120   -
count-report-1000          1-2        256    firmware  120   -
count-graphics-4           1-2        256    firmware  120   -
count-graphics-32          1-2        256    firmware  120   -
count-graphics-128         1-2        256    firmware  120   -
flash-device               1-2        256    firmware  30    -
flash-readonly             1-2        256    readonly  30    -
vars-readonly              1-2        256    readonly  30    -
vars-damaged               1-2        256    firmware  30    -
vars-damaged-record        1-2        256    firmware  30    vars-damaged-record.console
powercut-prepare           1-2        256    powercut  30    -
powercut                   1-2        256    powercut  120   -
powercut-check             1-2        256    powercut  30    -
dxe-settings               1-2        256    firmware  30    dxe-settings.console
dxe-settings-keys          1-2        256    firmware  60    dxe-settings-keys.console
setup                      1-2        256    person    0     -
linux-boot                 1-2        512    linux     240   -
linux-s3                   1-2        512    linux     300   -
linux-soak                 1-2        512    linux     900   -
linux-efi-boot             1-2        512    linux     240   -
linux-efi-vars             1-2        512    linux     240   -
linux-efi-selftest         1-2        512    linux     240   -
linux-efi-second-boot      1-2        512    linux     240   -
linux-efi-bad-vars         1-2        512    linux     240   -
linux-efi-reboot           1-2        512    linux     240   -
linux-efi-s3               1-2        512    linux     300   -
linux-efi-soak             1-2        512    linux     900   -
NEEDS

# The core's scenario tables, in the order in which it looks a name up.
scenario_sources=(ScenariosPei.cpp ScenariosS3.cpp ScenariosDxe.cpp ScenariosLinux.cpp
                  ScenariosFlash.cpp ScenariosPowerCut.cpp ScenariosLinuxEfi.cpp
                  ScenariosCount.cpp)

# scenario_summaries: "NAME<TAB>SUMMARY" for every scenario of the core's tables, in their order.
scenario_summaries() {
  perl -0777 -ne '
    while (/const Scenario k\w+Scenarios\[\] = \{(.*?)\n\};/sg) {
      my $body = $1;
      while ($body =~ /\{\s*"([a-z0-9-]+)",\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*\w+\s*\}/sg) {
        my ($name, $summary) = ($1, $2);
        $summary =~ s/"\s*"//g;
        $summary =~ s/^"|"\s*$//g;
        $summary =~ s/\\(.)/$1/g;
        print "$name\t$summary\n";
      }
    }' "${scenario_sources[@]/#/$scenarios_root/Platform/Core/Scenarios/}"
}

# scenario_needs NAME: sets need_processors, need_memory, need_kind, need_limit and
# need_expect (a path, or empty); status 1 for a name the table lacks.
scenario_needs() {
  local name processors memory kind limit expect
  while read -r name processors memory kind limit expect; do
    [[ $name == "$1" ]] || continue
    need_processors=$processors need_memory=$memory need_kind=$kind need_limit=$limit
    need_expect=
    [[ $expect == - ]] || need_expect=$scenarios_root/Tests/Platform/Expected/$expect
    return 0
  done < <(grep -v '^#' <<<"$scenario_needs_table")
  return 1
}

# scenario_known NAME: the core has such a scenario.
scenario_known() {
  scenario_summaries | cut -f1 | grep -qx -- "$1"
}

# check_scenario VERB NAME SMP MEMORY: a usage error for a scenario that does not exist or
# that cannot run with the processors or memory asked for (empty: the scenario's own).
check_scenario() {
  local verb=$1 name=$2 smp=$3 memory=$4
  scenario_known "$name" ||
    keru_usage_error "$verb" "there is no scenario '$name' (./keru scenarios lists them)"
  scenario_needs "$name" ||
    keru_usage_error "$verb" "scenario '$name' has no line in Platform/Scripts/scenarios.bash"
  if [[ -n $smp && $need_processors == 2 && $smp != 2 ]]; then
    keru_usage_error "$verb" "scenario '$name' needs 2 processors (--smp 2)"
  fi
  if [[ -n $memory ]] && ((memory < need_memory)); then
    keru_usage_error "$verb" "scenario '$name' needs at least ${need_memory}M of memory, not ${memory}M"
  fi
}

# print_scenarios: the list of ./keru scenarios.
print_scenarios() {
  local name summary needs
  echo "Scenarios of the test platform (./keru run --only NAME, ./keru debug NAME); each runs"
  echo "on both machines, pc and q35 (--machine), with 256M of memory unless it says more:"
  while IFS=$'\t' read -r name summary; do
    needs="pc q35"
    if scenario_needs "$name"; then
      [[ $need_processors == 2 ]] && needs+=", 2 processors"
      ((need_memory > 256)) && needs+=", ${need_memory}M or more"
      [[ $need_kind == linux ]] && needs+=", Debian's Linux"
      [[ $need_kind == fails ]] && needs+=", must fail"
      [[ $need_kind == person ]] && needs+=", a person (./keru setup)"
      [[ $need_kind == readonly ]] && needs+=", a write-protected variables device"
      [[ $need_kind == powercut ]] && needs+=", driven by ./keru powercut"
    fi
    printf '\n  %s  [%s]\n' "$name" "$needs"
    fold -s -w 88 <<<"$summary" | sed 's/ *$//; s/^/      /'
  done < <(scenario_summaries)
}

# scenario_initramfs NAME LINUX_BUILD_DIR: the initramfs a Linux scenario boots, and the host
# build's target that makes it, as "TARGET PATH". The efivarfs selftest needs the kernel's
# selftest added to ours; every other Linux scenario boots our initramfs as it is.
scenario_initramfs() {
  case $1 in
    linux-efi-selftest)
      echo "keru_linux_efivarfs_selftest $2/EfivarfsSelftest/initramfs-efivarfs.cpio" ;;
    *) echo "keru_linux_initramfs $2/initramfs.cpio" ;;
  esac
}
