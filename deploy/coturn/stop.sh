#!/usr/bin/env bash
# Stops a coturn started by start.sh and removes its directory.
#   stop.sh DIR [--keep]
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
dir="${1:?usage: stop.sh DIR [--keep]}"
keep="${2:-}"
[ -f "$dir/turnserver.conf" ] || { echo "stop.sh: $dir is not a coturn directory" >&2; exit 1; }
pid=""
[ -f "$dir/turnserver.proc" ] && pid="$(cat "$dir/turnserver.proc")"
if [[ "$pid" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/turnserver.conf"; then
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
fi
wpid=""
[ -f "$dir/watchdog.proc" ] && wpid="$(cat "$dir/watchdog.proc")"
if [[ "$wpid" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$wpid/cmdline" 2>/dev/null | grep -qF -- "$dir"; then
  kill -TERM -- "-$wpid" 2>/dev/null || kill -TERM "$wpid" 2>/dev/null || true
fi
[ "$keep" = "--keep" ] || rm -rf -- "$dir"
