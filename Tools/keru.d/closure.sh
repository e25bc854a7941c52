#!/usr/bin/env bash
# ./keru closure: checks that every file from outside the tree that the builds and the test
# suite used comes from a Debian package that ./keru installs for the verb that uses it, or
# from the base system (Priority: required, and apt, as debootstrap --variant=minbase lays
# it down), so that each verb also works as the first command on a bare Debian 12.
#
# What counts as used: the headers the compilers read (ninja's dependency log), every input
# of what the verbs build (libraries, linker scripts, fonts), the files the configure step
# read and the programs and files it found (CMakeCache.txt), and the programs that the host
# suite started under
# ./keru test (build/host/closure/exec.log). ./keru test runs it last; on its own it checks
# the build directories that are there. Exit status 1 names each file, its package and the
# verbs whose packages lack it.
#
# --without PACKAGE (repeatable) checks as though the table lacked PACKAGE: what would break
# on a bare machine if it were dropped.
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/common.bash"
cd "$KERU_ROOT"

without=()
while (($# > 0)); do
  case $1 in
    --without) (($# >= 2)) || keru_usage_error closure "--without needs a package"; without+=("$2"); shift 2 ;;
    -h | --help) keru_usage closure; exit 0 ;;
    *) keru_usage_error closure "unknown argument '$1'" ;;
  esac
done

# table_packages VERB...: the packages of the table's rows for the verbs, less --without.
table_packages() {
  local dropped=(-e "")
  ((${#without[@]} == 0)) || dropped=("${without[@]/#/-e}")
  package_entries "$@" | cut -d: -f1 | { grep -v -x -F "${dropped[@]}" || true; } | sort -u
}

# Build directory -> the verbs that build it (a verb that configures the host tree needs
# everything that configure step and build read).
declare -A verbs_of=(
  [build/images]="build test run info debug bench"
  [build/host]="build test run info statuslog debug bench"
  [build/sanitize]="test"
  [build/fuzz]="test fuzz"
  [build/bench]="bench"
)
# What the verbs build there ("all" unless named).
declare -A targets_of=([build/fuzz]=keru_fuzzers [build/bench]=keru_benches)
exec_log=build/host/closure/exec.log

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Absolute paths outside the tree and outside the scratch places, one per line.
outside() {
  grep -E '^/' | grep -v -E "^($KERU_ROOT|/tmp|/proc|/dev|/sys|/run)(/|$)" || true
}

# used.txt: "path<TAB>source" for every file used, source being a build directory or "suite".
: >"$scratch/used.txt"
checked=()
for dir in build/images build/host build/sanitize build/fuzz build/bench; do
  [[ -f $dir/build.ninja ]] || continue
  checked+=("$dir")
  {
    ninja -C "$dir" -t deps 2>/dev/null | sed -n 's/^    //p'
    ninja -C "$dir" -t inputs "${targets_of[$dir]:-all}" 2>/dev/null
    # The files that the configure step read (CMake modules, package configurations).
    ninja -C "$dir" -t inputs build.ninja 2>/dev/null
    sed -n 's/^[A-Za-z0-9_.+-]*:[A-Z]*=\(\/.*\)$/\1/p' "$dir/CMakeCache.txt"
  } | outside | sort -u | while read -r path; do
    [[ $path == */./* || $path == */../* ]] && path=$(realpath -s -m -- "$path")
    if [[ -f $path ]]; then printf '%s\t%s\n' "$path" "$dir"; fi
  done >>"$scratch/used.txt"
done
if [[ -f $exec_log ]]; then
  checked+=("the host suite's programs")
  outside <"$exec_log" | sort -u |
    while read -r path; do
      if [[ -f $path ]]; then printf '%s\t%s\n' "$path" suite; fi
    done >>"$scratch/used.txt"
fi
((${#checked[@]} > 0)) || die "closure: nothing built yet (run ./keru build or ./keru test first)"
sort -u -o "$scratch/used.txt" "$scratch/used.txt"

# owners.txt: "path<TAB>package" from dpkg's file lists. A path no package lists (an
# alternatives link, the other spelling of a merged /usr) is tried as the file it resolves
# to and under its /usr or root spelling.
cut -f1 "$scratch/used.txt" | sort -u >"$scratch/paths.txt"
owners() {
  xargs -r -d '\n' dpkg-query -S 2>/dev/null | grep -v '^diversion ' |
    sed -n 's/^\([^:]*\)\(:[a-z0-9]*\)\{0,1\}\(, [^:]*\)*: \(\/.*\)$/\4\t\1/p' || true
}
owners <"$scratch/paths.txt" >"$scratch/owners.txt"
cut -f1 "$scratch/owners.txt" | sort -u | comm -23 "$scratch/paths.txt" - |
  while read -r path; do
    for other in "$(realpath -m -- "$path")" "${path#/usr}" "/usr$path"; do
      [[ $other == "$path" ]] && continue
      found=$(owners <<<"$other" | head -n 1 | cut -f2)
      if [[ -n $found ]]; then
        printf '%s\t%s\n' "$path" "$found"
        break
      fi
    done
  done >>"$scratch/owners.txt"

# The dependency graph of the table's packages and of the base system, in one apt-cache call.
dpkg-query -W -f '${Package} ${Priority}\n' | awk '$2 == "required" { print $1 }' >"$scratch/base.txt"
echo apt >>"$scratch/base.txt"
table_packages build test run info statuslog debug bench fuzz screenshot >"$scratch/table.txt"
apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances $(cat "$scratch/base.txt" "$scratch/table.txt") \
  >"$scratch/graph.txt" 2>/dev/null

for dir in "${!verbs_of[@]}"; do echo "$dir ${verbs_of[$dir]}"; done >"$scratch/sources.txt"
echo "suite test" >>"$scratch/sources.txt"

# Each verb's rows of the table, as "verb package" lines.
for verb in build test run info statuslog debug bench fuzz; do
  table_packages "$verb" | sed "s/^/$verb /"
done >"$scratch/verb-packages.txt"

awk -F'\t' -v used="$scratch/used.txt" -v owners="$scratch/owners.txt" \
    -v base="$scratch/base.txt" -v graph="$scratch/graph.txt" \
    -v rows="$scratch/verb-packages.txt" -v sources="$scratch/sources.txt" '
  function strip(name) { gsub(/[<>]/, "", name); sub(/:.*/, "", name); return name }
  # reach[root, package] for every package that root pulls in (root itself included).
  function reachable(root,   queue, head, tail, package, i) {
    queue[tail = 1] = root; reach[root, root] = 1
    for (head = 1; head <= tail; head++) {
      package = queue[head]
      for (i = 1; i <= edges[package]; i++)
        if (!((root, edge[package, i]) in reach)) {
          reach[root, edge[package, i]] = 1; queue[++tail] = edge[package, i]
        }
    }
  }
  BEGIN {
    while ((getline line < graph) > 0) {
      if (line ~ /^[^ ]/) { current = strip(line); continue }
      if (line ~ /^    /) { target = strip(substr(line, 5)) }
      else { sub(/^ *\|?[A-Za-z]+: /, "", line); target = strip(line) }
      edge[current, ++edges[current]] = target
    }
    while ((getline line < base) > 0) { edge["(base)", ++edges["(base)"]] = line }
    reachable("(base)")
    while ((getline line < rows) > 0) {
      split(line, field, " ")
      edge["(" field[1] ")", ++edges["(" field[1] ")"]] = field[2]
    }
    split("build test run info statuslog debug bench fuzz", all, " ")
    for (i in all) reachable("(" all[i] ")")
    while ((getline line < sources) > 0) {
      dir = line; sub(/ .*/, "", dir); list = line; sub(/^[^ ]* /, "", list); needers[dir] = list
    }
    described["suite"] = "the host suite ran"
    while ((getline line < owners) > 0) { split(line, field, "\t"); owner[field[1]] = field[2] }
    failed = 0
    while ((getline line < used) > 0) {
      split(line, field, "\t"); path = field[1]; dir = field[2]
      what = (dir in described) ? described[dir] : dir " read"
      if (!(path in owner)) {
        printf "keru: %s, which %s, comes from no Debian package: a bare machine lacks it\n", path, what
        failed = 1; continue
      }
      package = owner[path]
      if (("(base)", package) in reach) continue
      split(needers[dir], verbs, " "); missing = ""
      for (i = 1; verbs[i] != ""; i++)
        if (!(("(" verbs[i] ")", package) in reach)) missing = missing " " verbs[i]
      delete verbs
      if (missing == "") continue
      key = package SUBSEP missing
      if (key in told) continue
      told[key] = 1
      printf "keru: %s (package %s), which %s, is not installed by ./keru for:%s\n", path, package, what, missing
      failed = 1
    }
    exit failed
  }' /dev/null || {
  echo "keru: add the packages above to the package table in ./keru, for the verbs named" >&2
  exit 1
}
echo "keru: closure: every file used comes from the base system or the packages ./keru installs" \
  "($(wc -l <"$scratch/used.txt") files; checked ${checked[*]})"
