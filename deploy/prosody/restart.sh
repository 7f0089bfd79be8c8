#!/usr/bin/env bash
# Stops and starts again a Prosody made by start.sh, with the same configuration, port,
# accounts and token secret: what a server restart looks like to its clients.
#   restart.sh DIR [stop|start]
# "stop" only stops the server (the directory stays); "start" only starts a stopped one
# and waits until it accepts connections. Without either, both, one after the other.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
dir="${1:?usage: restart.sh DIR [stop|start]}"
what="${2:-both}"
[ -f "$dir/prosody.cfg.lua" ] || { echo "restart.sh: $dir is not a Prosody directory" >&2; exit 1; }
case "$what" in stop|start|both) ;; *) echo "restart.sh: unknown step '$what'" >&2; exit 1 ;; esac

stop_server() {
  local pid=""
  [ -f "$dir/prosody.proc" ] && pid="$(cat "$dir/prosody.proc")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/prosody.cfg.lua" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

start_server() {
  local port address pid
  port="$(sed -n 's/^c2s_ports = { \([0-9]*\) }$/\1/p' "$dir/prosody.cfg.lua")"
  address="$(sed -n 's/^interfaces = { "\([0-9.]*\)" }$/\1/p' "$dir/prosody.cfg.lua")"
  [ -n "$port" ] && [ -n "$address" ] || { echo "restart.sh: cannot read the port from the configuration" >&2; exit 1; }
  : >"$dir/prosody.log"
  setsid prosody -F --config "$dir/prosody.cfg.lua" >>"$dir/prosody.out" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$dir/prosody.proc"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    if grep -qF "Activated service 'c2s' on [$address]:$port" "$dir/prosody.log" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "restart.sh: Prosody did not start again; last output:" >&2
  tail -n 20 "$dir/prosody.out" "$dir/prosody.log" >&2 2>/dev/null || true
  exit 1
}

[ "$what" = start ] || stop_server
[ "$what" = stop ] || start_server
