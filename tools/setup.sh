#!/usr/bin/env bash
# Installs everything that building, running and testing need on a fresh
# Debian 12 machine (as root). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries
  nlohmann-json3-dev libspdlog-dev libfmt-dev libbrotli-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  googletest libgtest-dev libgmock-dev
  # page tests
  chromium fonts-noto-color-emoji
  # windows under test, and tests in namespaces of their own (ip brings up their loopback)
  xvfb xauth x11-utils xdotool imagemagick iproute2
  # the Windows cross build and its tests
  mingw-w64 g++-mingw-w64-x86-64-posix wine64 wine
)

missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# Node.js may come from another package source that bundles npm; take
# Debian's only where the commands are missing.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page build tool and page-test driver, pinned by the committed lock files.
if [[ -f web/package-lock.json ]]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
if [[ -f tests/package-lock.json ]]; then
  (cd tests && npm ci --no-audit --no-fund --loglevel=error)
fi
