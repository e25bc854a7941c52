#!/usr/bin/env bash
# The test core's ACPI tables, checked by Debian's acpica-tools on the host.
#
#   acpi-tables-test.sh --machine pc|q35 --dump keru-acpitables --out DIR
#
# keru-acpitables builds the tables as the core builds them (two processors) and writes one
# file per table, found from the RSDP as an operating system finds them (it checks the
# pointers, lengths and checksums itself; iasl cannot read an RSDP from a file). Then:
#   - every table disassembles with iasl -d, and the disassembly compiles again with iasl
#     with 0 errors and 0 warnings;
#   - acpiexec loads the DSDT and evaluates \_S3, \_S5 and every _CRS in the namespace;
#   - what the disassembly shows of the FADT's reset register and, on q35, of the ECAM
#     window (MCFG, the motherboard resource of the DSDT) is what the platform programs.
# The last line on success:
#   ACPI tables of MACHINE: N tables recompiled cleanly, M objects evaluated
set -u

machine= dump= out=
while [[ $# -gt 0 ]]; do
  case $1 in
    --machine) machine=$2; shift 2 ;;
    --dump) dump=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "acpi-tables-test: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[[ $machine == pc || $machine == q35 ]] || { echo "acpi-tables-test: --machine pc|q35" >&2; exit 2; }
[[ -x $dump && -n $out ]] || { echo "acpi-tables-test: --dump PROGRAM and --out DIR" >&2; exit 2; }
for tool in iasl acpiexec; do
  command -v $tool > /dev/null ||
    { echo "$tool not found (apt-get install --no-install-recommends acpica-tools)"; exit 1; }
done

rm -rf "$out"
mkdir -p "$out" && cd "$out" || exit 2
failures=0
fail() { echo "$*"; failures=$((failures + 1)); }

"$dump" "$machine" 2 . > dump.log 2>&1 || { cat dump.log; echo "keru-acpitables failed"; exit 1; }

# Disassembled and compiled again: iasl names its files after the input.
tables=0
for table in *.dat; do
  name=${table%.dat}
  [[ $name == rsdp ]] && continue
  tables=$((tables + 1))
  if ! iasl -d "$table" > "$name.disassembly.log" 2>&1 || [[ ! -s $name.dsl ]]; then
    fail "iasl -d $table failed:"; cat "$name.disassembly.log"; continue
  fi
  if grep -qE '(Error|Warning)[ :]' "$name.disassembly.log"; then
    fail "iasl -d $table complained:"; grep -E '(Error|Warning)[ :]' "$name.disassembly.log"
  fi
  iasl "$name.dsl" > "$name.compile.log" 2>&1
  summary=$(grep -E '^Compilation (successful|failed|complete)' "$name.compile.log")
  if [[ $summary != *" 0 Errors, 0 Warnings"* ]]; then
    fail "$name.dsl compiled again: ${summary:-no summary}"; cat "$name.compile.log"
  fi
done
for name in xsdt facp dsdt facs apic; do
  [[ -f $name.dat ]] || fail "no $name table reached from the RSDP"
done

# The namespace: the sleep packages and every _CRS.
timeout 20 acpiexec -b "find _CRS" dsdt.dat > find.log 2>&1
mapfile -t resources < <(grep -oE '^ *\\[A-Z0-9_.\\]*_CRS ' find.log | tr -d ' ')
((${#resources[@]} > 0)) || { fail "acpiexec found no _CRS:"; cat find.log; }
commands="evaluate \\_S3;evaluate \\_S5"
for path in "${resources[@]}"; do
  commands+=";evaluate $path"
done
timeout 20 acpiexec -b "$commands" dsdt.dat > evaluate.log 2>&1
evaluated=0
for path in '\_S3' '\_S5' "${resources[@]}"; do
  if grep -qF "Evaluation of $path returned object" evaluate.log; then
    evaluated=$((evaluated + 1))
  else
    fail "acpiexec did not evaluate $path:"; grep -F "$path" evaluate.log
  fi
done
[[ $(grep -c 'Contains 4 Elements' evaluate.log) == 2 ]] ||
  fail "\\_S3 and \\_S5 are not packages of 4 elements"

# expect FILE TEXT WHAT: the disassembly FILE has the line fragment TEXT.
expect() {
  grep -qF -- "$2" "$1" || fail "$3: no '$2' in $1"
}
expect facp.dsl 'Reset Register Supported (V2) : 1' "the FADT's reset flag"
expect facp.dsl 'Space ID : 01 [SystemIO]' "the reset register's address space"
expect facp.dsl 'Address : 0000000000000CF9' "the reset register"
expect facp.dsl 'Value to cause reset : 06' "the reset value"
if [[ $machine == q35 ]]; then
  expect mcfg.dsl 'Base Address : 00000000B0000000' "the MCFG window"
  expect mcfg.dsl 'End Bus Number : FF' "the MCFG window's buses"
  expect dsdt.dsl 'EisaId ("PNP0C02")' "the motherboard resource"
  expect dsdt.dsl '0xB0000000,         // Address Base' "the reserved ECAM window"
  expect dsdt.dsl '0x10000000,         // Address Length' "the reserved ECAM window"
else
  [[ ! -f mcfg.dat ]] || fail "an MCFG table on pc, which has no ECAM window"
fi

if ((failures == 0)); then
  echo "ACPI tables of $machine: $tables tables recompiled cleanly, $evaluated objects evaluated"
fi
exit $((failures != 0))
