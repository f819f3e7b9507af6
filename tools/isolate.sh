#!/usr/bin/env bash
# Runs one command in PID, mount and network namespaces of its own, with
# loopback up, a private /tmp and an X display of its own. The command sees
# and ends only its own processes (ChatGPT is closed by name), binds the fixed
# ports (8787, 9222) without meeting another run, and finds only its own
# windows by title, so two test runs on one machine cannot disturb each other.
#
#   tools/isolate.sh command [args...]   exits with the command's status
#   tools/isolate.sh --check             exits 0 when isolation can be had here
#
# Needs the right to create namespaces (root), unshare, ip, Xvfb and xdpyinfo. Works
# nested inside another such namespace.
#
# bash, not the command, is the namespace's first process, and it runs the
# command as its child: the kernel drops every signal to a PID 1 that has no
# handler for it, so a command that became PID 1 would never get its ready
# signal (xvfb-run waits for Xvfb's SIGUSR1) nor a test's SIGINT or SIGTERM.
# bash also reaps the orphans, and when it ends every process left in the
# namespace ends with it.
set -uo pipefail

find_ip() {
  command -v ip 2>/dev/null || { [[ -x /usr/sbin/ip ]] && echo /usr/sbin/ip; } || { [[ -x /sbin/ip ]] && echo /sbin/ip; }
}

# Whether the X server at display $1 (process $2) serves a client: asked up
# to sixty times while the server lives; a server that takes the connection
# and never answers it counts as none.
takes_connections() {
  local _
  for _ in $(seq 60); do
    timeout 20 xdpyinfo -display "$1" >/dev/null 2>&1 && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}

# Inside the namespaces, as PID 1.
run_inside() {
  "$(find_ip)" link set lo up || exit 125
  # The display's lock file and socket live in /tmp; a private /tmp keeps
  # them (and every scratch folder) apart from other runs. A checkout under
  # /tmp (the folder the command runs in) is bound back into the new one.
  local kept=""
  if [[ $PWD == /tmp/?* ]]; then
    kept=${PWD#/tmp/}
    kept=/tmp/${kept%%/*}
    mkdir -p /run/qs-isolate-kept && mount --bind "$kept" /run/qs-isolate-kept || exit 125
  fi
  mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 125
  if [[ -n $kept ]]; then
    mkdir -p "$kept" && mount --move /run/qs-isolate-kept "$kept" || exit 125
  fi

  # Xvfb now and then ends at start on a busy machine, or gives its number
  # and then takes no connection: a display counts only once a client has
  # been served on it, and each of three tries gets a fresh server. Without
  # -noreset the server starts over whenever its last client leaves (that
  # first check included), and a client that comes meanwhile is turned away.
  local number_file=/tmp/.qs-display xvfb_log=/tmp/.qs-xvfb.log xvfb="" try display=""
  unset XAUTHORITY
  for try in 1 2 3; do
    : >"$number_file"
    Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$number_file" 2>"$xvfb_log" &
    xvfb=$!
    for _ in $(seq 1500); do
      [[ -s $number_file ]] && break
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.02
    done
    if [[ -s $number_file ]]; then
      display=":$(tr -d '[:space:]' <"$number_file")"
      takes_connections "$display" "$xvfb" && break
      echo "isolate.sh: Xvfb gave display $display but took no connection (try $try)" >&2
    fi
    display=""
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  done
  if [[ -z $display ]]; then
    echo "isolate.sh: Xvfb gave no display that takes connections in three tries; it said:" >&2
    cat "$xvfb_log" >&2
    exit 125
  fi
  export DISPLAY=$display

  "$@"
  local status=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  exit $status
}

case "${1:-}" in
  "")
    echo "usage: tools/isolate.sh command [args...] | --check" >&2
    exit 2
    ;;
  --check)
    command -v unshare >/dev/null && command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null && [[ -n $(find_ip) ]] || exit 1
    exec "$0" true >/dev/null 2>&1
    ;;
  --inside)
    shift
    run_inside "$@"
    ;;
  *)
    exec unshare --pid --fork --mount-proc --net --kill-child -- bash "$0" --inside "$@"
    ;;
esac
