#!/usr/bin/env bash
# Installs what is missing, builds the native tree and runs `palvo demo` on the
# simulated board.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup-deps.sh demo

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset native
cmake --build --preset native -j "$jobs" --target palvo

for candidate in build/native/cli/palvo build/native/palvo build/native/bin/palvo; do
  if [ -x "$candidate" ]; then
    echo "+ $candidate demo"
    exec "$candidate" demo
  fi
done
echo "demo: the palvo executable was not found under build/native" >&2
exit 1
