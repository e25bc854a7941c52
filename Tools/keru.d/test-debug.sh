#!/usr/bin/env bash
# Test stage: the gdb sessions on the test platform (Tests/Tools/Debug) need gdb, which the
# suite's packages do not include. When it was missing, the suite skipped them; install it
# and run them now.
set -euo pipefail
cd "$KERU_ROOT"
if command -v gdb > /dev/null; then
  echo "keru: the gdb sessions ran with the suite"
  exit 0
fi
ensure_packages gdb:gdb
ctest --preset host -R '^debug\.[a-z]+\.'
