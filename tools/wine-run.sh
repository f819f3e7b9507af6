#!/usr/bin/env bash
# Runs one cross-built test executable under Wine, headless. Uses the prefix
# that tools/test.sh prepared, or a throw-away one of its own.
set -euo pipefail
own_prefix=""
if [[ -z "${WINEPREFIX:-}" ]]; then
  own_prefix=$(mktemp -d /tmp/qs-wine.XXXXXX)
  export WINEPREFIX=$own_prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1 || true
fi
status=0
wine64 "$@" || status=$?
if [[ -n "$own_prefix" ]]; then
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$own_prefix"
fi
exit $status
