#!/usr/bin/env bash
# ./keru where 'ASSERT PATH(LINE): CONDITION'      (or just 'PATH(LINE)')
#
# Prints the source file and line of the check that printed an assertion line, as
# FILE:LINE: followed by the source line. PATH is the source path the line names (below the
# project root, without extension) and LINE its number. A check either reports the line it
# stands on (ASSERT, ASSERT_EFI_ERROR, ASSERT_RETURN_ERROR) or a fixed line that is part of
# the module's output (ASSERT_AT_LINE (47, ...), the *_AT_LINE forms and the helpers that
# pass one on, Check...At (441, Status)); both are found. Given the whole printed line, the
# condition must match the check too.
#
# The line may be copied as ./keru run shows it, with its "    | " in front, and with blanks
# around it.
#
# Exit status: 0 when a check matches, 1 when none does (with the reason), 2 for a line that
# is not an assertion line.
set -euo pipefail
root=${KERU_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

source "$root/Tools/keru.d/common.bash"

if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  keru_usage where
  exit 0
fi
(($# == 1)) || keru_usage_error where "takes one assertion line, in quotes"

# Text as the console shows it: the line may still carry the CR of its CR LF, and as
# ./keru run shows it, after "    | "; blanks around it do not count.
text=$1
text=${text#"${text%%[![:space:]]*}"}
text=${text#| }
text=${text%"${text##*[![:space:]]}"}
text=${text#ASSERT }
if [[ ! $text =~ ^([A-Za-z0-9_./-]+)\(([0-9]+)\)(:[[:space:]]?(.*))?$ ]]; then
  echo "keru where: '$1' is not an assertion line ('ASSERT PATH(LINE): CONDITION' or 'PATH(LINE)')" >&2
  exit 2
fi
path=${BASH_REMATCH[1]}
line=$((10#${BASH_REMATCH[2]}))
have_condition=0
[[ -n ${BASH_REMATCH[3]} ]] && have_condition=1
condition=${BASH_REMATCH[4]:-}

files=()
for extension in cpp h c S; do
  [[ -f $root/$path.$extension ]] && files+=("$path.$extension")
done
if ((${#files[@]} == 0)); then
  echo "keru where: no source file $path.cpp (or .h) below $root" >&2
  exit 1
fi

# Every check of the files, one per line: FILE, the line it stands on, the line it reports
# (0 for its own line) and the condition it prints. Stringizing turns each run of white
# space in the condition into one space, and so does this scan; a check may span lines.
checks=$(cd "$root" && awk '
  function flush() {
    if (depth == 0 && text != "") {
      args = substr(text, open + 1, length(text) - open - 1)
      reported = 0
      if (kind ~ /_AT_LINE$/ || kind ~ /^Check[A-Za-z]*At$/) {
        comma = index(args, ",")
        number = substr(args, 1, comma - 1)
        gsub(/[[:space:]]/, "", number)
        if (number !~ /^[0-9]+$/) { text = ""; return }   # a helper passing its own Line on
        reported = number + 0
        args = substr(args, comma + 1)
      }
      gsub(/[[:space:]]+/, " ", args)
      sub(/^ /, "", args); sub(/ $/, "", args)
      if (kind ~ /EFI_ERROR/ || kind ~ /^Check[A-Za-z]*At$/) args = "!EFI_ERROR (Status)"
      else if (kind ~ /RETURN_ERROR/) args = "!RETURN_ERROR (PcdStatus)"
      printf "%s\t%d\t%d\t%s\n", FILENAME, start, reported, args
      text = ""
    }
  }
  {
    rest = $0
    if (text == "") {
      if (rest ~ /^[[:space:]]*(\/\/|#[[:space:]]*define)/) next
      if (!match(rest, /(ASSERT(_EFI_ERROR|_RETURN_ERROR)?(_AT_LINE)?|Check[A-Za-z]*At)[[:space:]]*\(/)) next
      head = substr(rest, RSTART, RLENGTH)
      kind = head; sub(/[[:space:]]*\($/, "", kind)
      # A declaration or definition of such a helper is no check.
      before = substr(rest, 1, RSTART - 1)
      if (before ~ /(void|UINTN|BOOLEAN)[[:space:]]*$/ || before ~ /\]\][[:space:]]*$/) next
      rest = substr(rest, RSTART + RLENGTH - 1)
      start = FNR; depth = 0; text = ""; open = 1
    } else {
      rest = " " rest
    }
    for (i = 1; i <= length(rest); i++) {
      c = substr(rest, i, 1)
      text = text c
      if (c == "(") depth++
      else if (c == ")") { depth--; if (depth == 0) { flush(); break } }
    }
  }' "${files[@]}")

matches=() near=()
while IFS=$'\t' read -r file at reported printed; do
  [[ -n $file ]] || continue
  shown=$reported
  ((shown == 0)) && shown=$at
  ((shown == line)) || continue
  if ((have_condition)) && [[ $printed != "$condition" ]]; then
    near+=("$file:$at: prints '$printed'")
    continue
  fi
  matches+=("$file:$at: $(sed -n "${at}p" "$root/$file" | sed 's/^[[:space:]]*//')")
done <<<"$checks"

if ((${#matches[@]} > 0)); then
  printf '%s\n' "${matches[@]}"
  exit 0
fi
if ((${#near[@]} > 0)); then
  echo "keru where: no check of $path($line) prints '$condition'; at that line:" >&2
  printf '  %s\n' "${near[@]}" >&2
else
  echo "keru where: no check in ${files[*]} reports line $line" >&2
fi
exit 1
