#!/usr/bin/env bash
# Builds the sanitizer configuration and runs every test (unit, integration, e2e).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
cmake --preset ci
cmake --build --preset ci -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --preset ci -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --output-on-failure --timeout 600 "$@"
