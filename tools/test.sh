#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test
# suite: the native tests (windows under Xvfb), the same tests under the
# sanitizers, the page tests in Chromium, and the Windows build under Wine.
# Every command is printed before it runs. Tests that end processes named
# ChatGPT, use the fixed ports or find windows by title run each in
# namespaces of its own with a display of its own where that can be had
# (as root; tools/isolate.sh), so two runs on one machine cannot meet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

jobs=${QS_JOBS:-$(nproc)}
failed=()
logs=$(mktemp -d /tmp/qs-test-logs.XXXXXX)

run_suite() {
  local name=$1
  shift
  echo "=== ${name}"
  local status=0 started=$SECONDS
  "$@" 2>&1 | tee "${logs}/${name// /-}.log" || status=$?
  local took="$((SECONDS - started)) s"
  if ((status == 0)); then echo "=== ${name}: passed (${took})"; else echo "=== ${name}: FAILED (${took})"; failed+=("$name"); fi
}

# Adds up what every runner reported: ctest's "N% tests passed, F tests failed
# out of T" and the page runner's "P passed, F failed".
count_tests() {
  local passed=0 failed_count=0 line total bad ok
  while IFS= read -r line; do
    if [[ $line =~ tests\ passed,\ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
      bad=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      passed=$((passed + total - bad)) failed_count=$((failed_count + bad))
    elif [[ $line =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
      ok=${BASH_REMATCH[1]} bad=${BASH_REMATCH[2]}
      passed=$((passed + ok)) failed_count=$((failed_count + bad))
    fi
  done < <(cat "${logs}"/*.log)
  echo "tests: ${passed} passed, ${failed_count} failed"
}

step() {
  echo "+ $*"
  "$@"
}

# Configures a preset; of its output only the line that says how the tests
# that touch shared things run.
configure() {
  echo "+ cmake --preset $1"
  cmake --preset "$1" | { grep -E '^-- Tests that touch shared things' || true; }
}

# Each suite chains its steps with && : errexit does not apply inside a
# function that runs as part of a condition. The display of xvfb-run serves
# the tests that need no display of their own; -noreset keeps it from
# starting over each time its last client leaves, when a client that comes
# meanwhile is turned away.
native_tests() {
  configure default &&
    step cmake --build --preset default -j "$jobs" &&
    step xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --preset default
}

sanitizer_tests() {
  configure asan &&
    step cmake --build --preset asan -j "$jobs" &&
    step env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --preset asan -LE no-sanitizer
}

windows_tests() {
  configure windows || return 1
  step cmake --build --preset windows -j "$jobs" || return 1
  # One fresh throw-away prefix for the whole run (creating one takes ~20 s),
  # its server kept alive between the test executables, all inside one
  # private X server.
  local prefix status=0
  prefix=$(mktemp -d /tmp/qs-wine.XXXXXX)
  echo "+ WINEPREFIX=$prefix xvfb-run ... wineboot, then ctest --preset windows"
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
      wineboot -i >/dev/null 2>&1 && wineserver -w || { echo "could not create the Wine prefix"; exit 1; }
      wineserver -p
      status=0
      ctest --preset windows || status=$?
      wineserver -k
      exit $status' || status=$?
  rm -rf "$prefix"
  return $status
}

page_tests() {
  [[ -f tests/pages/run.mjs ]] || return 0
  step node tests/pages/run.mjs
}

run_suite "native tests" native_tests
run_suite "sanitizer tests" sanitizer_tests
run_suite "page tests" page_tests
run_suite "windows tests" windows_tests

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  count_tests
  exit 1
fi
echo "all suites passed"
count_tests
