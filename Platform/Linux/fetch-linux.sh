#!/usr/bin/env bash
# Fetches Debian's kernel and busybox-static as package files and unpacks them for the test
# platform's Linux step; nothing is installed into the system.
#
#   fetch-linux.sh OUT_DIR
#
# The kernel is the one Debian's linux-image-amd64 names today (security updates change the
# ABI number). The package files are kept in ${XDG_CACHE_HOME:-~/.cache}/keru/debs and reused
# while their version is the candidate, so a fresh clone on the same machine fetches nothing.
# On success OUT_DIR holds vmlinuz, efivarfs.ko (the kernel's efivarfs module, which Debian
# builds as a module), busybox and version (the kernel package and version), and
# the last line is "linux: <package> <version>". Exit status 1 when a package cannot be had.
set -euo pipefail

out=${1:?usage: fetch-linux.sh OUT_DIR}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/keru/debs
mkdir -p "$cache" "$out"

die() { echo "fetch-linux: $*" >&2; exit 1; }

candidate() {
  apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2; exit}'
}

# The package file of NAME at its candidate version, fetched into the cache when missing.
fetch() {
  local name=$1 version file
  version=$(candidate "$name")
  [[ -n $version && $version != "(none)" ]] || die "no candidate version of $name (apt-get update?)"
  # apt-get download names files NAME_VERSION_ARCH.deb with the epoch's ':' as %3a.
  file=$cache/${name}_${version//:/%3a}_amd64.deb
  if [[ ! -s $file ]]; then
    echo "fetch-linux: downloading $name $version into $cache" >&2
    (cd "$cache" && apt-get download -q "$name=$version" >&2) || die "apt-get download $name failed"
    [[ -s $file ]] || die "apt-get download left no $file"
  fi
  printf '%s\n' "$file"
}

kernel=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[[ -n $kernel ]] || die "linux-image-amd64 names no kernel package (apt-get update?)"
kernel_deb=$(fetch "$kernel")
busybox_deb=$(fetch busybox-static)
stamp="$kernel $(candidate "$kernel") busybox-static $(candidate busybox-static)"

if [[ ! -s $out/vmlinuz || ! -s $out/efivarfs.ko || ! -x $out/busybox || $(cat "$out/version" 2>/dev/null) != "$stamp" ]]; then
  unpack=$(mktemp -d "$out/unpack.XXXXXX")
  trap 'rm -rf "$unpack"' EXIT
  dpkg-deb -x "$kernel_deb" "$unpack/kernel"
  dpkg-deb -x "$busybox_deb" "$unpack/busybox"
  vmlinuz=$(find "$unpack/kernel/boot" -name 'vmlinuz-*' | head -n 1)
  [[ -n $vmlinuz ]] || die "$kernel_deb holds no /boot/vmlinuz-*"
  cp "$vmlinuz" "$out/vmlinuz"
  efivarfs=$(find "$unpack/kernel/lib/modules" -path '*/fs/efivarfs/efivarfs.ko' | head -n 1)
  [[ -n $efivarfs ]] || die "$kernel_deb holds no fs/efivarfs/efivarfs.ko"
  cp "$efivarfs" "$out/efivarfs.ko"
  cp "$unpack/busybox/bin/busybox" "$out/busybox"
  printf '%s\n' "$stamp" > "$out/version"
fi
echo "linux: $kernel $(candidate "$kernel")"
