#!/usr/bin/env bash
# ./keru's arguments: every bad one is an error naming the problem, with the verb's usage,
# before anything is built (cmake and ninja are stand-ins here that fail the case when
# called); --help on every verb prints its usage; format refuses files that are not the
# tree's C++ and changes nothing (refused before git lists the tree: the suite runs no git);
# relative paths are taken from the caller's directory; and a second run in a run directory
# that another run holds is refused at once.
#
#   arguments-test.sh --root DIR
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
keru=$root/keru
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d /tmp/keru-arguments.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
for tool in cmake ninja git; do
  printf '#!/bin/sh\necho "BUILD STARTED: %s $*"\nexit 97\n' "$tool" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
cp /etc/passwd "$work/passwd"
echo "not a directory" >"$work/a-file"

# expect STATUS PATTERN ARGUMENTS...: ./keru ARGUMENTS ends with STATUS, its output matches
# PATTERN (extended regular expression), and nothing was built.
expect() {
  local want=$1 pattern=$2 output status
  shift 2
  output=$(cd "$work" && PATH=$work/bin:$PATH timeout 20 "$keru" "$@" 2>&1)
  status=$?
  if [[ $output == *"BUILD STARTED"* ]]; then
    fail "./keru $* started a build"
  elif ((status != want)) || ! grep -Eq -- "$pattern" <<<"$output"; then
    fail "./keru $* gave status $status, not $want, or no /$pattern/:"$'\n'"$(head -n 5 <<<"$output")"
  fi
}

usage='usage: [.]/keru'
while read -r want pattern arguments; do
  [[ -z $want || $want == \#* ]] && continue
  eval "set -- $arguments"
  expect "$want" "$pattern" "$@"
done <<'CASES'
# status  pattern (no blanks)                                    arguments
2  run:.--machine.needs.a.value                                 run --machine
2  run:.--machine.takes.pc.or.q35,.not.'x'                      run --machine x
2  run:.unknown.argument.'--bogus'                              run --bogus
2  run:.there.is.no.scenario.'nosuch'                           run --only boot,nosuch
2  needs.2.processors                                           run --only s3-smm-64 --smp 1
2  --smp.takes.1.or.2                                           run --smp 3
2  outside.the.range.the.test.core.maps:.256M.to.2G             run --memory 4G
2  outside.the.range                                            run --memory 128M
2  takes.a.size.such.as.512M                                    run --memory lots
2  'linux-s3'.needs.at.least.512M                               run --only linux-s3 --memory 256M
2  waits.for.a.person                                           run --only setup
2  a-file.is.not.a.directory                                    run --screenshot a-file
2  cannot.be.made:.*a-file.is.not.a.directory                   run --screenshot a-file/pictures
2  test:.unknown.argument.'--bogus'                             test --bogus
2  build:.takes.no.arguments                                    build --bogus
2  bench:.takes.no.arguments                                    bench --bogus
2  scenarios:.takes.no.arguments                                scenarios --bogus
2  statuslog:.takes.one.FILE                                    statuslog
2  statuslog:.takes.one.FILE                                    statuslog a b
2  statuslog:.no.file.'.*/nosuch.bin'                           statuslog nosuch.bin
2  statuslog:.'.*'.is.not.a.regular.file                        statuslog .
2  debug:.there.is.no.scenario.'nosuch'                         debug nosuch
2  debug:.unknown.argument.'--bogus'                            debug --bogus
2  debug:.no.batch.file                                         debug --batch nosuch.gdb
2  'linux-s3'.needs.at.least.512M                               debug --memory 256M linux-s3
2  soak:.unknown.argument.'--bogus'                             soak --bogus
2  soak:.--cycles.takes.a.number                                soak --cycles 0
2  soak:.Linux.needs.at.least.512M                              soak --memory 256M
2  setup:.unknown.argument.'--bogus'                            setup --bogus
2  setup:.--machine.needs.a.value                               setup --machine
2  info:.unknown.argument.'--bogus'                             info --bogus
2  info:.'nosuch'.is.neither.a.file.nor.a.module                info nosuch
2  fuzz:.takes.a.fuzzer's.NAME.and.SECONDS                      fuzz
2  fuzz:.SECONDS.must.be.a.number                               fuzz hoblist soon
2  fuzz:.there.is.no.fuzzer.'nosuch'.*formatter                fuzz nosuch 5
2  where:.takes.one.assertion.line                              where
2  closure:.unknown.argument.'--bogus'                          closure --bogus
2  format:.unknown.argument.'--bogus'                           format --bogus
2  format:.nosuch.cpp:.no.such.file                             format --check nosuch.cpp
2  format:.passwd:.not.one.of.the.tree's.C[+][+].files          format passwd
2  powercut:.unknown.argument.'--bogus'                         powercut --bogus
2  powercut:.--cuts.takes.a.number.from.1.to.99999              powercut --cuts 0
2  powercut:.--machine.takes.pc.or.q35                          powercut --machine x
2  powercut:.--seed.needs.a.value                               powercut --seed
2  powercut:.--out.*a-file.is.not.a.directory                   powercut --out a-file
1  unknown.verb.'bogus'                                         bogus
0  ./keru.run.*--smp.*--memory.*--only                          help
CASES

# --help on every verb: its own usage, status 0, nothing built.
while read -r verb _; do
  expect 0 "^usage: ./keru $verb( |\$)" "$verb" --help
done < <(grep -E '^[a-z]' <<<"$(bash -c "source '$root/Tools/keru.d/common.bash'; echo \"\$KERU_VERB_USAGE\"")")

# The harness knows what every scenario of the core needs, and nothing else.
core_names=$(bash -c "source '$root/Platform/Scripts/scenarios.bash'; scenario_summaries" | cut -f1 | sort)
table_names=$(bash -c "source '$root/Platform/Scripts/scenarios.bash'; grep -v '^#' <<<\"\$scenario_needs_table\"" |
  awk 'NF { print $1 }' | sort)
(($(wc -l <<<"$core_names") >= 20)) || fail "only $(wc -l <<<"$core_names") scenarios read from the core's tables"
[[ $core_names == "$table_names" ]] ||
  fail "the core's scenarios and Platform/Scripts/scenarios.bash differ: $(diff <(echo "$core_names") <(echo "$table_names") | grep '^[<>]' | tr '\n' ' ')"

# format refused the copy of /etc/passwd without touching it.
cmp -s /etc/passwd "$work/passwd" || fail "./keru format changed a file it refused"

# A relative path is taken from where the caller stands, here a directory below the test's.
mkdir -p "$work/below"
echo "not a directory" >"$work/below/here"
output=$(cd "$work/below" && PATH=$work/bin:$PATH "$keru" run --screenshot here 2>&1)
[[ $output == *"--screenshot $work/below/here is not a directory"* ]] ||
  fail "run --screenshot here, from $work/below, gave: $(head -n 1 <<<"$output")"

# Another run holds the run directory: the second is refused at once, naming the holder.
mkdir -p "$work/logs"
exec {held}<>"$work/logs/.lock"
flock -n "$held" || fail "could not take the test's own lock"
echo "the lock test's holder" >"$work/logs/.lock"
expect 1 "another run holds .*/logs/.lock: the lock test's holder; wait for it to end" run --logs logs --only boot
exec {held}>&-

if ((failures > 0)); then
  echo "keru arguments: $failures failures"
  exit 1
fi
echo "keru arguments: every bad argument refused before a build, every usage printed"
