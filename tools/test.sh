#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test
# suite: the native tests (windows under Xvfb), the same tests under the
# sanitizers, the page tests in Chromium, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

jobs=$(nproc)
failed=()

run_suite() {
  local name=$1
  shift
  echo "=== ${name}"
  if "$@"; then echo "=== ${name}: passed"; else echo "=== ${name}: FAILED"; failed+=("$name"); fi
}

native_tests() {
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
  xvfb-run -a -s "-screen 0 1920x1080x24" ctest --preset default
}

sanitizer_tests() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    xvfb-run -a -s "-screen 0 1920x1080x24" ctest --preset asan -LE no-sanitizer
}

windows_tests() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  WINEPREFIX=$(mktemp -d /tmp/qs-wine.XXXXXX)
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1 || true
  local status=0
  xvfb-run -a ctest --preset windows || status=$?
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  return $status
}

page_tests() {
  [[ -f tests/pages/run.mjs ]] || return 0
  node tests/pages/run.mjs
}

run_suite "native tests" native_tests
run_suite "sanitizer tests" sanitizer_tests
run_suite "page tests" page_tests
run_suite "windows tests" windows_tests

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
