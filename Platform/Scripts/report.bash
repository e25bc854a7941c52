# What the harness says about a run that failed, sourced by boot-scenario.sh after its
# options are read (it uses $serial, $debugcon, $out, $scenario, $machine, $images, $core).
#
#   report_failure        what the core reported (its FAIL, FATAL, watchdog and exception
#                         lines), the last status code of the MemoryLog, decoded, /init's last
#                         lines, and the paths of the run's logs; addresses named as
#                         FUNCTION+0xDELTA
#   report_processors     for a run stopped at its limit: where each processor was, from the
#                         monitor's "info registers -a", RIP named inside an image or the core
#   name_address HEX      "wakeboot+0x39B [S3RestoreConfig2+0x0]", "core+0x..." or "in Linux"

source "$(dirname "${BASH_SOURCE[0]}")/symbols.bash"

_report_table=
_symbols() {
  if [[ -z $_report_table ]]; then
    _report_table=$out/$scenario-$machine.symbols
    symbol_table "$images" "$core" > "$_report_table" 2> /dev/null
  fi
  echo "$_report_table"
}

_serial_text() { tr -d '\r' < "$serial" 2> /dev/null; }

# The status log reader beside the core in the host build, when it is built.
_statuslog() {
  local reader=${core%/Platform/Core/keru-core.elf}/Tools/StatusLog/statuslog
  [[ $reader != "$core" && -x $reader ]] && echo "$reader"
}

# The last status code: the core's line, and the record as the status log reader decodes it
# from the core's last HOB list dump.
_last_status_code() {
  local said dump reader row
  said=$(_serial_text | grep -E '^at the failure: ' | tail -n 1)
  [[ -n $said ]] || return 0
  said=${said#at the failure: }
  if [[ $said == "last status code in the MemoryLog: "* ]] && reader=$(_statuslog); then
    dump=$out/$scenario-$machine.failure.hoblist.bin
    _serial_text | awk '/^HOBLIST BEGIN / { block = ""; next } /^HOBLIST [0-9A-F]+$/ { block = block $2 }
      /^HOBLIST END$/ { last = block } END { printf "%s", last }' | perl -ne 'print pack("H*", $_)' > "$dump"
    # The rows of the log table: "  N  0xTYPE  kind  0xVALUE  class  subclass  operation  instance".
    row=$("$reader" "$dump" 2> /dev/null | grep -E '^ +[0-9]+  0x[0-9A-F]{8}  ' | tail -n 1 |
      sed 's/^ *//; s/  \+/\t/g' | awk -F '\t' 'NF == 8 {
        printf "record %s: type %s (%s), value %s (%s, %s, %s), instance %s", $1, $2, $3, $4, $5, $6, $7, $8 }')
    if [[ -n $row ]]; then
      echo "last status code in the MemoryLog, $row"
      return 0
    fi
  fi
  if [[ $said == "last status code"* ]]; then echo "$said"; else echo "last status code: $said"; fi
}

report_failure() {
  local lines
  lines=$(_serial_text | grep -E -e '^  FAIL ' -e '^(FATAL|watchdog): ' -e '^\[keru-core\] EXCEPTION ' \
    -e '^  (RSP|RAX|RSI|R9|R13) ' | head -n 40)
  if [[ -n $lines ]]; then
    echo "what the test core reported:"
    name_addresses "$(_symbols)" <<< "$lines" | sed 's/^ */  /'
  fi
  _last_status_code
  if [[ -n ${init_log:-} && -s $init_log ]]; then
    echo "what /init said last:"
    tr -d '\r' < "$init_log" | tail -n 3 | sed 's/^/  /'
  fi
  echo "logs: $serial"
  local file
  for file in "$debugcon" "$out/$scenario-$machine.qemu.log" "$out/$scenario-$machine.monitor.log" \
    "${init_log:-}"; do
    [[ -n $file && -s $file ]] && echo "      $file"
  done
}

# The images' ranges from the core's "load NAME: ... -> 0xSTART..0xEND" lines, the core's from
# "core image 0xSTART..0xEND".
name_address() {
  local value=$((16#${1#0x})) name start end
  while read -r name start end; do
    if ((value >= start && value < end)); then
      name_addresses "$(_symbols)" <<< "$name+0x$(printf '%X' $((value - start)))"
      return 0
    fi
  done < <(_serial_text | sed -nE -e 's/^load ([a-z]+): .* -> (0x[0-9A-F]+)\.\.(0x[0-9A-F]+) .*/\1 \2 \3/p' \
    -e 's/^core image (0x[0-9A-F]+)\.\.(0x[0-9A-F]+),.*/core \1 \2/p' | sort -u)
  echo "in Linux"
}

report_processors() {
  local line rip
  echo "where the processors were (monitor, info registers):"
  while IFS= read -r line; do
    if [[ $line =~ ^RIP=([0-9a-fA-F]+) ]]; then
      rip=${BASH_REMATCH[1]}
      echo "  $line"
      echo "    RIP 0x$rip: $(name_address "0x$rip")"
    else
      echo "  $line"
    fi
  done < <(tr -d '\r' < "$out/$scenario-$machine.monitor.log" 2> /dev/null | grep -E '^(CPU#|RIP=|CS =|CR0=)')
}
