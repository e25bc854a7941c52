# Part of soak.sh (sourced): the time of each wake of a soak, taken from the serial log as
# its lines arrive (tail follows the file as the emulator writes it, so each line is stamped
# within a few milliseconds of the host's clock).

# us_now: the host's clock in microseconds.
us_now() { echo "${EPOCHREALTIME/[.,]/}"; }

# seconds US [DIGITS]: microseconds as seconds.
seconds() { LC_ALL=C awk -v us="$1" -v digits="${2:-3}" 'BEGIN { printf "%.*f", digits, us / 1e6 }'; }

# watch_wakes SERIAL HARNESS_PID TIMES: prints a line per wake while the harness runs and
# appends "WAKE ASLEEP FIRMWARE LINUX" (microseconds, - for a phase not seen) to TIMES:
# asleep from Linux's "PM: suspend entry" to the core's "woken from S3", the firmware from
# there to the waking vector (the core's WakeTransferRoutine), Linux from the vector to its
# "PM: suspend exit".
watch_wakes() {
  local serial=$1 harness=$2 times=$3 line now entry= wake= vector= exit= asleep firmware linux
  tail -F -s 0.02 -n +1 --pid="$harness" "$serial" 2>/dev/null |
    while IFS= read -r line; do
      now=$(us_now)
      line=${line%$'\r'}
      case $line in
        *"PM: suspend entry"*) entry=$now wake= vector= exit= ;;
        "woken from S3"*) wake=$now ;;
        "WakeTransferRoutine: ("*) vector=$now ;;
        *"PM: suspend exit"*) exit=$now ;;
        "keru-init: wake "[0-9]*": "*" s asleep"*)
          line=${line#keru-init: wake }
          asleep=- firmware=- linux=-
          [[ -n $entry && -n $wake ]] && asleep=$((wake - entry))
          [[ -n $wake && -n $vector ]] && firmware=$((vector - wake))
          [[ -n $vector && -n $exit ]] && linux=$((exit - vector))
          echo "${line%%:*} $asleep $firmware $linux" >>"$times"
          printf 'keru: wake %s: %s s asleep, firmware %s s from the wake to the waking vector, Linux %s s from there to "PM: suspend exit"\n' \
            "${line%%:*}" "$(shown "$asleep" 2)" "$(shown "$firmware")" "$(shown "$linux")"
          entry= wake= vector= exit=
          ;;
      esac
    done
}

# shown US [DIGITS]: seconds, or - for a phase not seen.
shown() { if [[ $1 == - ]]; then echo -; else seconds "$1" "${2:-3}"; fi; }

# wake_summary TIMES: min, median and max of each phase over the wakes.
wake_summary() {
  local times=$1 column name values count
  [[ -s $times ]] || { echo "keru: no wake was timed"; return; }
  count=$(wc -l <"$times")
  echo "keru: $count wakes timed (host clock as the serial lines arrived), min / median / max:"
  for column in 2 3 4; do
    case $column in
      2) name="asleep" ;;
      3) name="firmware, wake to waking vector" ;;
      4) name="Linux, waking vector to PM: suspend exit" ;;
    esac
    mapfile -t values < <(awk -v c="$column" '$c != "-" { print $c }' "$times" | sort -n)
    if ((${#values[@]} == 0)); then
      printf '  %-42s -\n' "$name"
      continue
    fi
    printf '  %-42s %s / %s / %s s\n' "$name" "$(seconds "${values[0]}")" \
      "$(seconds "${values[${#values[@]} / 2]}")" "$(seconds "${values[${#values[@]} - 1]}")"
  done
}
