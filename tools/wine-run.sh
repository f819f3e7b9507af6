#!/usr/bin/env bash
# Runs one cross-built test executable under 64-bit Wine, headless, and exits
# with its exit code. Uses the prefix tools/test.sh prepared (WINEPREFIX), or
# makes and removes a throw-away one of its own.
set -euo pipefail

# Windows are real windows: without a display, run inside a private X server.
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a "$0" "$@"
fi

# Debian puts the 64-bit loader outside PATH when no 32-bit Wine is installed.
if command -v wine64 >/dev/null 2>&1; then
  wine=wine64
elif [[ -x /usr/lib/wine/wine64 ]]; then
  wine=/usr/lib/wine/wine64
  export WINELOADER=$wine
else
  echo "wine-run.sh: no 64-bit Wine found" >&2
  exit 1
fi
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

own_prefix=""
output=$(mktemp /tmp/qs-wine-output.XXXXXX)
cleanup() {
  rm -f "$output"
  if [[ -n "$own_prefix" ]]; then
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$own_prefix"
  fi
}
trap cleanup EXIT
if [[ -z "${WINEPREFIX:-}" ]]; then
  own_prefix=$(mktemp -d /tmp/qs-wine.XXXXXX)
  export WINEPREFIX=$own_prefix
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

# The first program of a Wine session starts the session's own background
# processes, which inherit its output and keep it open long after it ends; a
# file in between lets CTest see this test's end.
status=0
"$wine" "$@" >"$output" 2>&1 </dev/null || status=$?
cat "$output"
exit $status
