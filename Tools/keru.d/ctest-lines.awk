# ./keru test's view of ctest's progress lines (awk -f, -v width=COLUMNS): one short line per
# test, "  N/TOTAL NAME  passed 0.02 s", the name as the case is called (a parameterised test
# without the "  # GetParam() = ..." that CMake appends), padded no further than the
# terminal's width allows. "Start" lines go; every other line (a failing test's output, the
# summary) stays as it is.
BEGIN {
  column = width - 28
  if (column > 64) column = 64
  if (column < 20) column = 20
}
/^ +Start +[0-9]+: / { next }
match($0, /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /) {
  head = substr($0, 1, RLENGTH)
  rest = substr($0, RLENGTH + 1)
  # The name ends where ctest's run of dots begins; the status and the time follow it.
  if (!match(rest, / \.+ */)) { print; next }
  name = substr(rest, 1, RSTART - 1)
  tail = substr(rest, RSTART + RLENGTH)
  sub(/  # GetParam\(\) = .*$/, "", name)
  split(head, part, " ")
  count = part[1]
  seconds = ""
  if (match(tail, / +[0-9.]+ sec$/)) {
    seconds = substr(tail, RSTART, RLENGTH)
    tail = substr(tail, 1, RSTART - 1)
    sub(/^ +/, "", seconds)
    sub(/ sec$/, " s", seconds)
  }
  status = tail
  sub(/^\*+/, "", status)
  if (status == "Passed") status = "passed"
  sub(/^Failed */, "FAILED: ", status)
  sub(/^Timeout/, "TIMEOUT", status)
  sub(/^Exception: */, "FAILED: exception ", status)
  sub(/: $/, "", status)
  printf "%9s %-" column "s  %s %s\n", count, name, status, seconds
  fflush()
  next
}
{ print; fflush() }
