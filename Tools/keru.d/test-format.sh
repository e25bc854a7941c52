#!/usr/bin/env bash
# Test stage: every C++ file of the tree is formatted (./keru format fixes what is not).
set -euo pipefail
exec bash "$KERU_ROOT/Tools/keru.d/format.sh" --check
