#!/usr/bin/env bash
# The README says what ./keru does: its install table names every package ./keru installs
# for run and for test, its verb table every verb of ./keru help with the flags it takes, and
# each ./keru where example prints what the README shows under it.
#
#   readme-test.sh --root DIR
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
readme=$root/README.md
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The package table of ./keru: "package probe verbs...".
table=$(sed -n "/^read -r -d '' package_table <<'TABLE'/,/^TABLE\$/p" "$root/keru" | sed '1d;$d' | grep -v '^#')
[[ -n $table ]] || fail "no package table found in ./keru"
for verb in run test; do
  row=$(grep -E "^\| \`./keru $verb\` \|" "$readme")
  [[ -n $row ]] || { fail "no install row for ./keru $verb in the README"; continue; }
  [[ $verb == test ]] && row+=" $(grep -E '^\| `./keru run` \|' "$readme")"
  while read -r package _ verbs; do
    [[ " $verbs " == *" $verb "* ]] || continue
    [[ " $row " == *[\ \(]"$package"[\ ,\)]* ]] ||
      fail "the README's install row for ./keru $verb does not name $package"
  done <<<"$table"
done

# Every verb of the usage table in the README's verb table, with the same flags.
usage=$(bash -c "source '$root/Tools/keru.d/common.bash'; echo \"\$KERU_VERB_USAGE\"")
flags_of() { grep -oE -- '--[a-z][a-z-]*' | sort -u | tr '\n' ' '; }
while read -r verb synopsis; do
  [[ $verb == help ]] && continue
  # The verb table's row (the install table, above it, has rows for run and test too).
  row=$(grep -E "^\| \`./keru $verb( |\`)" "$readme" | tail -n 1)
  [[ -n $row ]] || { fail "the README's verb table has no ./keru $verb"; continue; }
  shown=$(cut -d'`' -f2 <<<"$row" | flags_of)
  taken=$(flags_of <<<"$synopsis")
  [[ $shown == "$taken" ]] ||
    fail "the README's verb table gives ./keru $verb the flags '$shown', ./keru help '$taken'"
done < <(grep -E '^[a-z]' <<<"$usage")

# Each "    ./keru where '...'" example and the line shown under it.
examples=0
while IFS= read -r number; do
  command=$(sed -n "${number}p" "$readme")
  shown=$(sed -n "$((number + 1))p" "$readme" | sed 's/^    //')
  line=${command#    ./keru where \'}
  line=${line%\'}
  output=$(KERU_ROOT=$root bash "$root/Tools/keru.d/where.sh" "$line" 2>&1 | head -n 1)
  [[ $output == "$shown" ]] || fail "README line $number: ./keru where prints '$output', the README shows '$shown'"
  examples=$((examples + 1))
done < <(grep -n "^    ./keru where '" "$readme" | cut -d: -f1)
((examples > 0)) || fail "no ./keru where example in the README"

if ((failures > 0)); then
  echo "keru README: $failures failures"
  exit 1
fi
echo "keru README: install rows, verb table and $examples where examples as ./keru has them"
