#!/usr/bin/env bash
# Builds the optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh run
cmake --preset release
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: Velqo opens windows and needs an X server."
  echo "To run it without a screen, start it under Xvfb:"
  echo "  apt-get install xvfb && xvfb-run -a build/release/src/velqo"
  exit 1
fi
exec build/release/src/velqo "$@"
