# Part of bench.sh (sourced): instructions executed inside the real images, counted on the
# test platform. Each row boots one count scenario of the test core (Platform/Core/
# ScenariosCount.cpp, ScenariosS3.cpp), which single-steps the measured call and counts only
# the instructions inside the images it names; the scenario prints "COUNT NAME N" on the
# serial log. Every figure stands beside its target.

# The test core and the reset stub, as ./keru build makes them.
build_test_core() {
  quietly cmake --preset host
  quietly cmake --build --preset host \
    --target keru_platform keru_core_compile_commands -j "$KERU_JOBS"
}

# count_scenario SCENARIO MACHINE SMP CONSOLE OUT: boots one count scenario; its serial log
# is OUT/SCENARIO-MACHINE.serial.log.
count_scenario() {
  local scenario=$1 machine=$2 smp=$3 console=$4 out=$5
  local extra=()
  ((console)) || extra=(--no-console)
  bash "$KERU_ROOT/Platform/Scripts/boot-scenario.sh" --scenario "$scenario" --machine "$machine" \
    --smp "$smp" --images "$KERU_IMAGE_DIR" --core "$KERU_HOST_BUILD/Platform/Core/keru-core.elf" \
    --reset "$KERU_HOST_BUILD/Platform/Core/keru-reset.bin" --out "$out" --timeout 120 \
    "${extra[@]}" >"$out/$scenario-$machine.verdict" 2>&1
}

# The rows: label, scenario, processors, console attached, COUNT name, target (- for none).
in_image_rows() {
  cat <<'ROWS'
report, no HOB before the log|count-report-0|1|1|report-0|150
report, 10 HOBs before the log|count-report-10|1|1|report-10|270
report, 100 HOBs before the log|count-report-100|1|1|report-100|1350
report, 1000 HOBs before the log|count-report-1000|1|1|report-1000|12150
S3 resume, no SMM, console|count-s3-resume|1|1|s3-resume|12000
S3 resume, no SMM, no console|count-s3-resume|1|0|s3-resume|12000
S3 resume with SMM, console|count-s3-smm|2|1|s3-smm|28000
S3 resume with SMM, no console|count-s3-smm|2|0|s3-smm|28000
OnGraphicsOutputInstalled, 4 modes|count-graphics-4|1|1|graphics-4|-
OnGraphicsOutputInstalled, 32 modes|count-graphics-32|1|1|graphics-32|-
OnGraphicsOutputInstalled, 128 modes|count-graphics-128|1|1|graphics-128|-
ROWS
}

# Prints the section; returns 1 when a target is missed or a count is missing.
print_in_image_counts() {
  local scratch=$1 missed=0 index=0 label scenario smp console name target out
  build_test_core
  # Every row boots its own machine; they run side by side, at most KERU_JOBS at once.
  while IFS='|' read -r label scenario smp console name target; do
    out=$scratch/count-$index
    mkdir -p "$out"
    count_scenario "$scenario" pc "$smp" "$console" "$out" &
    index=$((index + 1))
    while (($(jobs -rp | wc -l) >= KERU_JOBS)); do
      wait -n || true
    done
  done < <(in_image_rows)
  wait || true

  echo
  echo "In the images on the test platform: instructions executed inside the image (TCG single-step,"
  echo "  relocated, debug console as the row says; a REP string instruction counts once)"
  printf '  %-40s %12s %9s  %s\n' "" "instructions" "target" "verdict"
  local verdict count
  local -A counts=()
  index=0
  while IFS='|' read -r label scenario smp console name target; do
    out=$scratch/count-$index
    index=$((index + 1))
    count=$(tr -d '\r' <"$out/$scenario-pc.serial.log" 2>/dev/null |
              awk -v name="$name" '$1 == "COUNT" && $2 == name {print $3}' | tail -n1)
    if [[ -z $count ]] || ! grep -q "passed" "$out/$scenario-pc.verdict"; then
      printf '  %-40s %12s %9s  %s\n' "$label" "-" "$target" "FAILED: $(tail -n1 "$out/$scenario-pc.verdict")"
      missed=1
      continue
    fi
    counts[$label]=$count
    verdict=-
    if [[ $target != - ]]; then
      if ((count <= target)); then verdict=ok; else verdict=MISS; missed=1; fi
    fi
    printf '  %-40s %12s %9s  %s\n' "$label" "$count" "$target" "$verdict"
  done < <(in_image_rows)

  local none=${counts["report, no HOB before the log"]:-}
  local thousand=${counts["report, 1000 HOBs before the log"]:-}
  if [[ -n $none && -n $thousand ]]; then
    awk -v none="$none" -v thousand="$thousand" 'BEGIN {
      printf "    report: %.1f instructions per HOB walked, fixed cost %d (target 150 + 12 per HOB)\n",
             (thousand - none) / 1000, none }'
  fi
  return $missed
}
