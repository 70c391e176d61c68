#!/usr/bin/env bash
# Builds the sanitizer configuration and runs every test (unit, integration, e2e).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)" --output-on-failure --timeout 600 "$@"
