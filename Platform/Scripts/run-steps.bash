# Step bookkeeping of Platform/run.sh (sourced after run-options.bash): the run directory
# and its lock, which steps run (--only, --smp), where each keeps its logs, and what each
# saved.

declare -a step_names=() step_results=() covered_scenarios=()

# take_run_directory: one run at a time in LOGS (the lock lasts as long as this run and
# its emulators; ./keru run takes it before it builds and hands it down), and no step of an
# older run left in it.
take_run_directory() {
  mkdir -p "$logs" || exit 1
  if [[ ${KERU_RUN_LOCKED:-} != "$logs" ]]; then
    keru_lock "$logs/.lock" "Platform/run.sh --machine $machine" || exit 1
  fi
  find "$logs" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} +
}

# want_step SCENARIO PROCESSORS [VARIANT]: whether the step runs, given --only and --smp;
# sets step_smp (the processors it runs on) and step_variant. A step that exists for its
# count of processors (VARIANT smp2) runs only when --smp does not set one count for all; a
# step whose scenario needs two processors is noted as skipped under --smp 1.
want_step() {
  local scenario=$1 processors=$2 name
  step_variant=${3:-} step_smp=${run_smp:-$processors}
  if ((${#run_only[@]} > 0)); then
    local asked=0
    for name in "${run_only[@]}"; do
      # "linux": the Linux steps; the EFI second boot runs after the boot that writes for it.
      [[ $name == "$scenario" || ($name == linux && ($scenario == linux-s3 || $scenario == linux-efi-vars)) ||
         ($name == linux-efi-second-boot && $scenario == linux-efi-vars) ]] && asked=1
    done
    ((asked)) || return 1
  fi
  covered_scenarios+=("$scenario")
  [[ $step_variant == smp2 && -n $run_smp ]] && return 1
  if scenario_needs "$scenario" && [[ $need_processors == 2 && $step_smp != 2 ]]; then
    echo
    echo "${bold}== $scenario: skipped${plain} (it needs 2 processors, the run has --smp $run_smp)"
    step_names+=("$scenario (needs 2 processors)")
    step_results+=(skipped)
    return 1
  fi
  return 0
}

# step_directory SCENARIO: the step's own directory, the same in every run.
step_directory() {
  local id=$1
  [[ -n $step_variant ]] && id+=-$step_variant
  [[ -n $run_smp && $run_smp != 1 && $step_variant != smp2 ]] && id+=-smp$run_smp
  echo "$logs/$id"
}

# step_machine_options: the processors and memory of the step, as the harness takes them.
step_machine_options() {
  printf '%s\n' --smp "$step_smp"
  [[ -n $run_memory ]] && printf '%s\n' --memory "${run_memory}M"
  return 0
}

# show_saved SCENARIO: the files the step saved, one line.
show_saved() {
  local file saved=()
  for file in serial.log console.log hoblist.bin phases keys.log; do
    [[ -s $step_dir/$1-$machine.$file ]] && saved+=("$1-$machine.$file")
  done
  ((${#saved[@]} > 0)) || return 0
  echo "  ${dim}saved in $step_dir: ${saved[*]}${plain}"
}

# uncovered_scenarios: the --only names that no step of run.sh runs, in the order given.
uncovered_scenarios() {
  local name seen
  for name in "${run_only[@]}"; do
    [[ $name == linux ]] && continue
    for seen in "${covered_scenarios[@]}"; do
      [[ $seen == "$name" ]] && continue 2
    done
    echo "$name"
  done
}

# show_unwritten_pictures: a step whose checks all passed but whose pictures could not be
# written: why the harness could not write them (its "screenshot" lines are shown already),
# and that it is no firmware failure.
show_unwritten_pictures() {
  echo "$LAST_OUTPUT" | grep -v -e '^platform scenario' -e '^screenshot ' | sed "s/^/  /"
  echo "  ${green}passed${plain}: every check of the firmware held; ${red}a picture could not be written${plain} (logs in $step_dir)"
}
