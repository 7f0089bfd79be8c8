#!/usr/bin/env bash
# Stops a cluster started by start-cluster.sh (bots, nodes, epmd, coturn, PostgreSQL) and
# removes its directory.
#
#   stop-cluster.sh DIR [--keep]
#
# --keep leaves the directory (logs, the database) in place.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="${1:-}"
keep="${2:-}"
[ -n "$dir" ] || { echo "stop-cluster.sh: usage: stop-cluster.sh DIR [--keep]" >&2; exit 1; }
[ -f "$dir/nodes" ] || { echo "stop-cluster.sh: $dir is not a cluster directory" >&2; exit 1; }
for n in "$dir"/node*; do
  [ -d "$n" ] || continue
  i="${n##*/node}"
  "$here/node.sh" "$dir" "$i" stop-bot || true
done
# In parallel: each node takes a moment to stop.
for n in "$dir"/node*; do
  [ -d "$n" ] || continue
  "$here/node.sh" "$dir" "${n##*/node}" stop &
done
wait
p="$(cat "$dir/epmd.proc" 2>/dev/null || true)"
if [[ "$p" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q epmd; then
  kill -TERM "$p" 2>/dev/null || true
fi
[ -f "$dir/coturn/turnserver.conf" ] && "$here/../coturn/stop.sh" "$dir/coturn" --keep || true
[ -f "$dir/postgres/postgres.proc" ] && "$here/../postgres/stop.sh" "$dir/postgres" --keep || true
w="$(cat "$dir/watchdog.proc" 2>/dev/null || true)"
if [[ "$w" =~ ^[0-9]+$ ]] && [ "$w" != "$PPID" ]; then kill "$w" 2>/dev/null || true; fi
[ "$keep" = "--keep" ] || rm -rf -- "$dir"
