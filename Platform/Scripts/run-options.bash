# The arguments of ./keru run and Platform/run.sh (sourced by both, with
# Tools/keru.d/common.bash), checked in full before anything is built or booted.

source "$(dirname "${BASH_SOURCE[0]}")/scenarios.bash"

# parse_run_options ARGUMENTS...: sets run_machine, run_smp (empty: each step's own),
# run_memory (MiB, empty: each scenario's own), run_only (the scenarios asked for, empty for
# every step), run_shots, run_logs (absolute), run_vars (absolute, empty: none),
# run_verbose, and run_arguments, the same
# options in a checked, absolute form. A bad argument is a usage error (status 2).
parse_run_options() {
  run_machine=pc run_smp= run_memory= run_shots= run_logs= run_vars= run_verbose=0
  run_only=()
  local only_list= value
  while (($# > 0)); do
    case $1 in
      --machine | --smp | --memory | --only | --screenshot | --logs | --vars)
        (($# >= 2)) || keru_usage_error run "$1 needs a value"
        value=$2
        case $1 in
          --machine) keru_check_machine run "$value"; run_machine=$value ;;
          --smp) keru_check_smp run "$value"; run_smp=$value ;;
          --memory) run_memory=$(keru_memory_mib "$value" 2>&1) || keru_usage_error run "$run_memory" ;;
          --only) only_list=$value ;;
          --screenshot) run_shots=$(keru_path "$value") || keru_usage_error run "--screenshot needs a directory" ;;
          --logs) run_logs=$(keru_path "$value") || keru_usage_error run "--logs needs a directory" ;;
          --vars)
            run_vars=$(keru_path "$value") || keru_usage_error run "--vars needs a file"
            [[ -f $run_vars ]] || keru_usage_error run "no variables file '$run_vars'"
            [[ $run_vars =~ ^[A-Za-z0-9/._+-]+$ ]] ||
              keru_usage_error run "--vars '$run_vars': only letters, digits and / . _ + - in it" ;;
        esac
        shift 2
        ;;
      --verbose) run_verbose=1; shift ;;
      -h | --help) keru_usage run; exit 0 ;;
      *) keru_usage_error run "unknown argument '$1'" ;;
    esac
  done
  if [[ -n $only_list ]]; then
    local name
    IFS=, read -r -a run_only <<<"$only_list"
    ((${#run_only[@]} > 0)) || keru_usage_error run "--only needs a scenario"
    for name in "${run_only[@]}"; do
      [[ $name == linux ]] && continue
      check_scenario run "$name" "$run_smp" "$run_memory"
      [[ $need_kind == person ]] &&
        keru_usage_error run "scenario '$name' waits for a person at the form: use ./keru setup"
      [[ $need_kind == powercut ]] &&
        keru_usage_error run "scenario '$name' is a part of the power cuts: use ./keru powercut"
    done
  fi
  [[ -z $run_shots ]] || check_writable_directory run --screenshot "$run_shots"
  run_logs=${run_logs:-${KERU_HOST_BUILD:-$scenarios_root/build/host}/platform-run/$run_machine}
  check_writable_directory run --logs "$run_logs"
  # The monitor and the emulator take these paths as option values.
  [[ $run_logs =~ ^[A-Za-z0-9/._+-]+$ ]] || keru_usage_error run "--logs '$run_logs': only letters, digits and / . _ + - in it"

  run_arguments=(--machine "$run_machine" --logs "$run_logs")
  [[ -n $run_smp ]] && run_arguments+=(--smp "$run_smp")
  [[ -n $run_memory ]] && run_arguments+=(--memory "${run_memory}M")
  [[ -n $only_list ]] && run_arguments+=(--only "$only_list")
  [[ -n $run_shots ]] && run_arguments+=(--screenshot "$run_shots")
  [[ -n $run_vars ]] && run_arguments+=(--vars "$run_vars")
  ((run_verbose)) && run_arguments+=(--verbose)
  return 0
}

# check_writable_directory VERB OPTION DIR: DIR is a directory this user can write in, or can
# be made in one; a usage error otherwise (nothing is created here).
check_writable_directory() {
  local verb=$1 option=$2 dir=$3 up
  if [[ -e $dir ]]; then
    [[ -d $dir ]] || keru_usage_error "$verb" "$option $dir is not a directory"
    [[ -w $dir ]] || keru_usage_error "$verb" "$option $dir is a directory this user cannot write in"
    return 0
  fi
  up=$dir
  while [[ ! -e $up ]]; do up=$(dirname "$up"); done
  [[ -d $up && -w $up ]] ||
    keru_usage_error "$verb" "$option $dir cannot be made: $up is not a directory this user can write in"
}
