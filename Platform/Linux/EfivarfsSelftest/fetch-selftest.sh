#!/usr/bin/env bash
# Fetches what the kernel's own efivarfs selftest needs inside the test platform's
# initramfs, as package files unpacked here; nothing is installed into the system.
#
#   fetch-selftest.sh OUT_DIR
#
# From Debian's linux-source-6.1 (the kernel's source, about 140 MB, kept in
# ${XDG_CACHE_HOME:-~/.cache}/keru/debs while its version is the candidate, like the kernel
# itself) only tools/testing/selftests/efivarfs is unpacked: efivarfs.sh, create-read.c,
# open-unlink.c. efivarfs.sh starts with #!/bin/bash: bash-static gives the initramfs its
# /bin/bash. On success OUT_DIR holds efivarfs/ (the three files), bash and version, and the
# last line is "efivarfs selftest: linux-source-6.1 <version>". Exit status 1 when a package
# cannot be had.
set -euo pipefail

out=${1:?usage: fetch-selftest.sh OUT_DIR}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/keru/debs
mkdir -p "$cache" "$out"

die() { echo "fetch-selftest: $*" >&2; exit 1; }

candidate() {
  apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2; exit}'
}

# The package file of NAME at its candidate version, fetched into the cache when missing.
fetch() {
  local name=$1 arch=$2 version file
  version=$(candidate "$name")
  [[ -n $version && $version != "(none)" ]] || die "no candidate version of $name (apt-get update?)"
  file=$cache/${name}_${version//:/%3a}_$arch.deb
  if [[ ! -s $file ]]; then
    echo "fetch-selftest: downloading $name $version into $cache" >&2
    (cd "$cache" && apt-get download -q "$name=$version" >&2) || die "apt-get download $name failed"
    [[ -s $file ]] || die "apt-get download left no $file"
  fi
  printf '%s\n' "$file"
}

source_deb=$(fetch linux-source-6.1 all)
bash_deb=$(fetch bash-static amd64)
stamp="linux-source-6.1 $(candidate linux-source-6.1) bash-static $(candidate bash-static)"
selftest=linux-source-6.1/tools/testing/selftests/efivarfs

if [[ ! -s $out/efivarfs/efivarfs.sh || ! -x $out/bash ||
      $(cat "$out/version" 2>/dev/null) != "$stamp" ]]; then
  unpack=$(mktemp -d "$out/unpack.XXXXXX")
  trap 'rm -rf "$unpack"' EXIT
  # The source tarball inside the package, read as a stream: only the selftest's files land.
  dpkg-deb --fsys-tarfile "$source_deb" | tar -xOf - ./usr/src/linux-source-6.1.tar.xz |
    tar -xJf - -C "$unpack" "$selftest/efivarfs.sh" "$selftest/create-read.c" "$selftest/open-unlink.c" ||
    die "$source_deb holds no $selftest"
  dpkg-deb -x "$bash_deb" "$unpack/bash"
  [[ -x $unpack/bash/bin/bash-static ]] || die "$bash_deb holds no /bin/bash-static"
  rm -rf "$out/efivarfs"
  mkdir -p "$out/efivarfs"
  cp "$unpack/$selftest/efivarfs.sh" "$unpack/$selftest/create-read.c" \
    "$unpack/$selftest/open-unlink.c" "$out/efivarfs/"
  cp "$unpack/bash/bin/bash-static" "$out/bash"
  printf '%s\n' "$stamp" > "$out/version"
fi
echo "efivarfs selftest: linux-source-6.1 $(candidate linux-source-6.1)"
