#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang-format
  # libraries
  nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev libsqlite3-dev libbrotli-dev libssl-dev
  libcurl4-openssl-dev libsodium-dev
  libboost-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev sqlite3
  # signs the throwaway update packages of the signature tests
  minisign
  # the gateway's clients and its benchmark's reference server
  curl wrk nginx
  # end-to-end tests: a display server, a window manager and a screenshot tool
  xvfb openbox x11-utils xdotool imagemagick python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Third-party peers the tests talk to (npm packages with a lockfile).
if [ -f tests/peers/package.json ]; then
  if [ ! -d tests/peers/node_modules ] || [ tests/peers/package-lock.json -nt tests/peers/node_modules ]; then
    (cd tests/peers && npm ci --no-audit --no-fund)
  fi
fi
