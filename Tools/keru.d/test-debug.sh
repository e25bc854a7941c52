#!/usr/bin/env bash
# Test stage: the gdb sessions on the test platform (Tests/Tools/Debug) need gdb. ./keru test
# installs it before the suite, so they ran there; when the suite ran without it (ctest by
# hand), it skipped them: install it and run them now.
set -euo pipefail
cd "$KERU_ROOT"
if command -v gdb > /dev/null; then
  echo "keru: the gdb sessions ran with the suite"
  exit 0
fi
ensure_verb_packages test
ctest --preset host -R '^debug\.[a-z]+\.'
