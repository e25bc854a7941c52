#!/usr/bin/env bash
# Tools/fresh-machine.sh: runs ./keru verbs as the first command on a bare Debian 12, to prove
# that ./keru installs everything each verb needs.
#
#   Tools/fresh-machine.sh [--dir DIR] [--copy FILE]... [--keep] [--new-base] 'VERB ARGS' ...
#
# The bare system is a debootstrap --variant=minbase bookworm tree, made once in DIR/base
# (default /work/fresh, which must lie outside the repository) from the Debian mirror that
# this machine's own apt sources name, and reused until --new-base. For each command in
# turn a fresh copy of that tree gets the working tree (without build/ and .git), the files
# given with --copy beside it, and this machine's Debian apt sources and resolver; then
# `./keru VERB ARGS` runs in it under chroot as root, as its first command. Package files
# are kept in DIR/archives between runs (only the downloads are shared; every run installs
# anew). Each command's output goes to DIR/logs/PID-N-VERB.log; at the end a table gives each
# command's time and result. The copies are removed unless --keep.
#
# Needs root and debootstrap (installed when missing). Slow and download-heavy: run it by
# hand when the package table changes, not in CI. Exit status 0 when every command passed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() {
  sed -n '5p' "${BASH_SOURCE[0]}" | sed 's/^# *//' >&2
  exit 2
}
die() { echo "fresh-machine: $*" >&2; exit 1; }

dir=/work/fresh keep=0 new_base=0 copies=() commands=()
while (($# > 0)); do
  case $1 in
    --dir) (($# >= 2)) || usage; dir=$(realpath -m -- "$2"); shift 2 ;;
    --copy) (($# >= 2)) || usage; [[ -f $2 ]] || die "no file '$2'"; copies+=("$(realpath -- "$2")"); shift 2 ;;
    --keep) keep=1; shift ;;
    --new-base) new_base=1; shift ;;
    -h|--help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage ;;
    *) commands+=("$1"); shift ;;
  esac
done
((${#commands[@]} > 0)) || usage
((EUID == 0)) || die "needs root (debootstrap, mount, chroot)"
[[ $dir/ != "$root"/* ]] || die "$dir lies inside the repository; give --dir outside it"

# The machine's own Debian sources: the one-line and the deb822 forms, main archive and
# security, as "URI SUITE" pairs.
debian_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /^\[/ || $i ~ /\]$/) i++
                       if ($(i + 1) ~ /^bookworm/) print $i, $(i + 1) }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/) { n = split(suites, s, " ")
                              for (i = 1; i <= n; i++) if (s[i] ~ /^bookworm/) print uri, s[i] }
                            types = uri = suites = "" }
         /^[ \t]*$/ { flush(); next }
         /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
         /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uri = $1 }
         /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
         END { flush() }' "$file"
  done
}
mapfile -t sources < <(debian_sources | sort -u)
mirror=$(printf '%s\n' "${sources[@]}" | awk '$2 == "bookworm" { print $1; exit }')
[[ -n $mirror ]] || die "this machine's apt sources name no Debian bookworm mirror"

# remove TREE: nothing mounted below it is touched (a leftover /dev bind must not go).
remove() {
  local tree=$1 mount
  [[ -e $tree ]] || return 0
  while read -r mount; do
    umount -l "$mount" 2>/dev/null || true
  done < <(awk -v t="$tree/" 'index($2 "/", t) == 1 { print $2 }' /proc/self/mounts | sort -r)
  ! awk -v t="$tree/" 'index($2 "/", t) == 1 { found = 1 } END { exit !found }' /proc/self/mounts ||
    die "something is still mounted below $tree"
  rm -rf --one-file-system -- "$tree"
}

mkdir -p "$dir/archives/partial" "$dir/logs" "$dir/runs"
if ((new_base)) || [[ ! -f $dir/base/etc/debian_version ]]; then
  if ! command -v debootstrap >/dev/null; then
    echo "fresh-machine: installing debootstrap"
    apt-get install -y -q --no-install-recommends debootstrap >/dev/null
  fi
  echo "fresh-machine: debootstrap --variant=minbase bookworm from $mirror into $dir/base"
  remove "$dir/base.new"
  debootstrap --variant=minbase bookworm "$dir/base.new" "$mirror" >"$dir/logs/debootstrap.log" 2>&1 ||
    die "debootstrap failed (log: $dir/logs/debootstrap.log)"
  remove "$dir/base"
  mv "$dir/base.new" "$dir/base"
fi

mounted=()
unmount_all() {
  local index
  for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
    umount -l "${mounted[index]}" 2>/dev/null || true
  done
  mounted=()
}
trap unmount_all EXIT
trap 'exit 130' INT TERM
mount_into() {
  mkdir -p "$2"
  mount "${@:3}" "$1" "$2"
  mounted+=("$2")
}

# prepare TREE: a fresh copy of the base tree with the project in /root/keru.
prepare() {
  local tree=$1
  remove "$tree"
  cp -a "$dir/base" "$tree"
  printf 'deb %s main\n' "${sources[@]}" >"$tree/etc/apt/sources.list"
  rm -f "$tree"/etc/apt/sources.list.d/*
  cp -L /etc/resolv.conf "$tree/etc/resolv.conf"
  mkdir -p "$tree/root/keru"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree/root/keru" -xf -
  local file
  for file in "${copies[@]}"; do
    cp "$file" "$tree/root/keru/"
  done
  mount_into proc "$tree/proc" -t proc
  mount_into sysfs "$tree/sys" -t sysfs
  mount_into /dev "$tree/dev" --rbind
  mount_into tmpfs "$tree/tmp" -t tmpfs
  mount_into "$dir/archives" "$tree/var/cache/apt/archives" --bind
}

results=()
status=0
index=0
for command in "${commands[@]}"; do
  index=$((index + 1))
  name=$(awk '{ print $1 }' <<<"$command")
  # Named by this process, so that several of these can share DIR at once.
  tree=$dir/runs/$$-$index log=$dir/logs/$$-$index-$name.log
  echo "fresh-machine: [$index/${#commands[@]}] ./keru $command (log: $log)"
  prepare "$tree"
  start=$(date +%s)
  result=passed
  chroot "$tree" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/keru && ./keru $command" </dev/null >"$log" 2>&1 || result="FAILED ($?)"
  seconds=$(($(date +%s) - start))
  unmount_all
  ((keep)) || remove "$tree"
  [[ $result == passed ]] || status=1
  results+=("$(printf '%-44s %4dm%02ds  %s' "./keru $command" $((seconds / 60)) $((seconds % 60)) "$result")")
  echo "fresh-machine:   ${results[-1]}"
  [[ $result == passed ]] || tail -n 15 "$log" | sed 's/^/    | /'
done

echo
echo "bare Debian 12 (debootstrap --variant=minbase bookworm), each command the first on a fresh copy, $(nproc) cores:"
printf '  %s\n' "${results[@]}"
exit $status
