#!/usr/bin/env bash
# ./keru info [IMAGE...]
#
# Describes built firmware images: machine, subsystem, alignment, sections with their sizes,
# entry point (with its symbol, from the image's debug twin), relocations, the PPIs and
# protocols the module publishes, the other known GUIDs it carries, and whether it has the
# form of a KERU image. IMAGE is a file or a module name (relayhub, traillog, wakeboot,
# cfgpanel); without one, the four images. Module names are built first.
#
# Exit status: 0 when every image has the required form, 1 when one lacks it, 2 when a file
# is no PE32+ image or cannot be read.
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/common.bash"
cd "$KERU_ROOT"

for argument in "$@"; do
  case $argument in
    -h | --help) keru_usage info; exit 0 ;;
    -*) keru_usage_error info "unknown argument '$argument'" ;;
  esac
done

ensure_verb_packages info

quietly() {
  local output
  if ! output=$("$@" 2>&1); then
    echo "$output" >&2
    die "'$*' failed"
  fi
}

modules=(relayhub traillog wakeboot cfgpanel)
(($# > 0)) || set -- "${modules[@]}"
files=() build_images=0
for argument in "$@"; do
  # A file, from where the caller stands, or else a module name.
  path=$(keru_path "$argument")
  if [[ ! -e $path && " ${modules[*]} " == *" $argument "* ]]; then
    files+=("$KERU_IMAGE_DIR/$argument.efi")
    build_images=1
  elif [[ -e $path ]]; then
    files+=("$path")
  else
    keru_usage_error info "'$argument' is neither a file nor a module (${modules[*]})"
  fi
done

if ((build_images)); then
  quietly cmake --preset images
  quietly cmake --build --preset images -j "$KERU_JOBS"
fi
quietly cmake --preset host
quietly cmake --build --preset host -j "$KERU_JOBS" --target imageinfo keru_core_compile_commands
exec "$KERU_HOST_BUILD/Tools/ImageInfo/imageinfo" "${files[@]}"
