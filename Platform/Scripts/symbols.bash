# Names for the addresses the test core prints ("wakeboot+0x39B", "core+0x2A0"), sourced by
# the harness and by run.sh.
#
#   symbol_table IMAGES CORE   the table: "NAME START FUNCTION" per line, START image-relative
#                              (hex, no prefix); from each image's link map (IMAGES/NAME.map,
#                              whose addresses are the image's own, as its debug twin's
#                              symbols placed on it are) and from the core's ELF symbols
#   name_addresses TABLE       a filter: every "NAME+0xOFFSET" of the input gets
#                              " [FUNCTION+0xDELTA]" after it when the table has a function
#                              there
#
# Needs llvm-undname-14 and llvm-nm-14 (llvm-14) for the C++ names; without them the
# decorated names stay as they are, and without a map or the core's ELF that part is left out.

# The plain C++ name from a demangled declaration: no return type, calling convention,
# parameters or anonymous namespace.
_plain_names() {
  sed -e "s/\`anonymous namespace'::\|(anonymous namespace)::\|keru::platform::\|keru::tools::\|keru::dxe::\|keru::format::\|keru:://g" \
    -e 's/^.*__cdecl //' -e 's/(.*$//' -e 's/^\(struct\|class\|union\) //'
}

_hex_awk='function hex(text,   i, value) { value = 0; text = tolower(text)
  for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
  return value }'

symbol_table() {
  local images=$1 core=$2 map name base raw
  raw=$(mktemp)
  for name in relayhub traillog wakeboot cfgpanel; do
    map=$images/$name.map
    [[ -f $map ]] || continue
    base=$(awk '/Preferred load address is/ { print $NF; exit }' "$map")
    [[ -n $base ]] || continue
    # " 0001:0000019b  ?S3RestoreConfig2@@...  000000014000039b  wakeboot.efi.lto.obj"
    awk -v image="$name" -v base="$base" "$_hex_awk"'
      $1 ~ /^0001:/ && length($3) == 16 { printf "%s %X %s\n", image, hex($3) - hex(base), $2 }' "$map"
  done > "$raw"
  # Decorated names, demangled in one go: llvm-undname prints each name, then its declaration
  # and an empty line, or only the empty line for a name it does not know.
  local names
  names=$(mktemp)
  if command -v llvm-undname-14 > /dev/null; then
    awk '$3 ~ /^[?]/ { print $3 }' "$raw" | sort -u | llvm-undname-14 2> /dev/null |
      awk 'previous != "" && $0 != "" { print previous "\t" $0; previous = ""; next } { previous = $0 }' |
      awk -F '\t' '{ print $1 }' > "$names.in"
    awk '$3 ~ /^[?]/ { print $3 }' "$raw" | sort -u | llvm-undname-14 2> /dev/null |
      awk 'previous != "" && $0 != "" { print $0; previous = ""; next } { previous = $0 }' |
      _plain_names | paste -d '\t' "$names.in" - > "$names"
    rm -f "$names.in"
  fi
  awk 'NR == FNR { split($0, pair, "\t"); plain[pair[1]] = pair[2]; next }
       { name = $3; if (name in plain) name = plain[name]; print $1, $2, name }' "$names" "$raw"
  rm -f "$names"
  rm -f "$raw"
  if [[ -f $core ]] && command -v llvm-nm-14 > /dev/null; then
    local start
    start=$(llvm-nm-14 "$core" 2> /dev/null | awk '$3 == "__core_start" { print $1; exit }')
    [[ -n $start ]] || return 0
    llvm-nm-14 -C -n --defined-only "$core" 2> /dev/null |
      awk -v start="$start" "$_hex_awk"'
        $2 ~ /^[tT]$/ { address = $1; sub(/^[^ ]+ [^ ]+ /, ""); printf "core %X %s\n", hex(address) - hex(start), $0 }' |
      _plain_names
  fi
}

name_addresses() {
  awk -v table="$1" "$_hex_awk"'
    BEGIN {
      while ((getline line < table) > 0) {
        split(line, part, " ")
        image = part[1]; name = line; sub(/^[^ ]+ [^ ]+ /, "", name)
        count[image]++; start[image, count[image]] = hex(part[2]); names[image, count[image]] = name
      }
    }
    # The function of IMAGE that holds OFFSET: the last start at or below it.
    function lookup(image, offset,   i, best) {
      best = 0
      for (i = 1; i <= count[image]; i++) if (start[image, i] <= offset && (best == 0 || start[image, i] >= start[image, best])) best = i
      if (best == 0) return ""
      return sprintf("%s+0x%X", names[image, best], offset - start[image, best])
    }
    {
      out = ""; rest = $0
      while (match(rest, /(relayhub|traillog|wakeboot|cfgpanel|core)[+]0x[0-9A-Fa-f]+/)) {
        token = substr(rest, RSTART, RLENGTH); split(token, piece, "[+]0x")
        named = lookup(piece[1], hex(piece[2]))
        out = out substr(rest, 1, RSTART + RLENGTH - 1) (named == "" ? "" : " [" named "]")
        rest = substr(rest, RSTART + RLENGTH)
      }
      print out rest
    }'
}
