#!/usr/bin/env bash
# Stops a PostgreSQL started by start.sh and removes its directory.
#
#   stop.sh DIR [--keep]
#
# A fast shutdown (SIGINT: sessions are ended), SIGKILL after ten seconds. --keep leaves
# the directory (data, postgres.log) in place.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
dir="${1:-}"
keep="${2:-}"
[ -n "$dir" ] || { echo "stop.sh: usage: stop.sh DIR [--keep]" >&2; exit 1; }
[ -f "$dir/postgres.proc" ] || { echo "stop.sh: $dir is not a PostgreSQL directory" >&2; exit 1; }
pid="$(cat "$dir/postgres.proc")"
if [[ "$pid" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/data"; then
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
fi
w="$(cat "$dir/watchdog.proc" 2>/dev/null || true)"
if [[ "$w" =~ ^[0-9]+$ ]] && [ "$w" != "$PPID" ]; then kill "$w" 2>/dev/null || true; fi
[ "$keep" = "--keep" ] || rm -rf -- "$dir"
