#!/usr/bin/env bash
# Installs the Debian packages that Velqo needs, and nothing that is there already.
#   scripts/deps.sh run    what building and running the program need (scripts/run.sh)
#   scripts/deps.sh test   that, and every tool the tests and benchmarks run, Node.js and npm with
#                          the npm packages of tests/peers (scripts/test.sh); the default
# Safe to run again: it calls apt-get only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-test}
case "$purpose" in
  run | test) ;;
  *)
    echo "usage: scripts/deps.sh [run|test]" >&2
    exit 2
    ;;
esac

# Building and running.
packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # libraries
  nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev libsqlite3-dev libbrotli-dev libssl-dev
  libcurl4-openssl-dev libsodium-dev
  # the page-metadata command's expressions
  libpcre2-dev
  libboost-dev
  # named database connections: MariaDB Connector/C and libpq
  libmariadb-dev libpq-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # mail: the credential store on the Secret Service
  libsecret-1-dev
  # the MCP installer: server and runtime archives, (PCRE2 above for the Python project's patterns)
  libarchive-dev
  # at run time: https with the system's certificates (also inside the web view), a font for the
  # pages, and xdg-open for links that leave the program
  ca-certificates glib-networking fonts-dejavu-core xdg-utils
)

if [ "$purpose" = test ]; then
  packages+=(
    # the format check
    clang-format
    # test and benchmark libraries, the sqlite3 shell beside the store
    libgtest-dev libgmock-dev googletest libbenchmark-dev sqlite3
    # signs the throwaway update packages of the signature tests
    minisign
    # the gateway's clients and its benchmark's reference server
    curl wrk nginx
    # end-to-end tests: a display server, a window manager, window tools and a screenshot tool,
    # the driver's interpreter, and a private session bus (dbus-run-session, dbus-daemon)
    xvfb openbox x11-utils xdotool imagemagick python3 dbus
    # the https case: a certificate made for the run (openssl), laid over the system's bundle in
    # a mount namespace of its own (unshare, mount); setpriv for tests run as another user
    openssl util-linux mount
    # the install test checks the installed desktop entry
    desktop-file-utils
    # mail: aiosmtpd as the SMTP server (Debian's python3), gnome-keyring on a private bus
    # (dbus-run-session) read back with secret-tool, gdbus to wait for and lock the keyring
    python3-aiosmtpd gnome-keyring libsecret-tools dbus libglib2.0-bin
    # the named connections' tests start throwaway MariaDB and PostgreSQL 15 servers and read
    # them back with their own clients
    mariadb-server mariadb-client postgresql
    # the file commands' references (md5sum, dd, find, sort; openssl md5 in their benchmark) and
    # the audio file the scheme's media test seeks in
    coreutils findutils openssl sox
    # the MCP installer's tests pack servers and runtimes with Info-ZIP, and write zstd zips
    zip unzip zlib1g-dev libzstd-dev
  )
  # The peers of tests/peers run on Node.js 18 or newer. One already on PATH is kept; otherwise
  # Debian's comes with its npm.
  if command -v node > /dev/null; then
    node_major=$(node -p 'process.versions.node.split(".")[0]' 2> /dev/null || true)
    case "$node_major" in '' | *[!0-9]*) node_major=0 ;; esac
    if [ "$node_major" -lt 18 ]; then
      echo "deps: $(command -v node) is Node.js $(node --version 2> /dev/null || echo '(unknown)');" \
        "the tests need 18 or newer: remove it from PATH or upgrade it" >&2
      exit 1
    fi
    if ! command -v npm > /dev/null; then
      echo "deps: npm is missing beside $(command -v node) (Node.js $(node --version));" \
        "install the npm of that Node.js, or remove it from PATH to get Debian's" >&2
      exit 1
    fi
  else
    packages+=(nodejs npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
      echo "deps: these packages are missing and installing them needs root (or sudo):" \
        "${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Third-party peers the tests talk to (npm packages with a lockfile).
if [ "$purpose" = test ] && [ -f tests/peers/package.json ]; then
  if [ ! -d tests/peers/node_modules ] || [ tests/peers/package-lock.json -nt tests/peers/node_modules ]; then
    (cd tests/peers && npm ci --no-audit --no-fund)
  fi
fi
# What the MCP installer's tests pack into archives (a Bun binary, the TypeScript compiler).
fixtures=tests/mcp/fixtures
if [ "$purpose" = test ] && [ -f $fixtures/package.json ]; then
  if [ ! -d $fixtures/node_modules ] || [ $fixtures/package-lock.json -nt $fixtures/node_modules ]; then
    (cd $fixtures && npm ci --no-audit --no-fund)
  fi
fi
