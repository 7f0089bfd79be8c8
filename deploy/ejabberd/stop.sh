#!/usr/bin/env bash
# Stops an ejabberd started by start.sh and removes its directory.
#
#   stop.sh DIR [--keep]
#
# --keep leaves the directory (logs, database) in place.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

dir="${1:-}"
keep="${2:-}"
[ -n "$dir" ] || { echo "stop.sh: usage: stop.sh DIR [--keep]" >&2; exit 1; }
[ -f "$dir/ctl-args" ] || { echo "stop.sh: $dir is not an ejabberd directory" >&2; exit 1; }

"$(dirname "${BASH_SOURCE[0]}")/restart.sh" "$dir" stop
w="$(cat "$dir/watchdog.proc" 2>/dev/null || true)"
if [[ "$w" =~ ^[0-9]+$ ]] && [ "$w" != "$PPID" ]; then kill "$w" 2>/dev/null || true; fi
[ "$keep" = "--keep" ] || rm -rf -- "$dir"
