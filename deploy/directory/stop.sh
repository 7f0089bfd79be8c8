#!/usr/bin/env bash
# Stops the directory bot and the Prosody that deploy/directory/start.sh started.
#   stop.sh DIR [--keep]
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="${1:?usage: stop.sh DIR [--keep]}"
[ -f "$dir/prosody.cfg.lua" ] || { echo "stop.sh: $dir is not a Prosody directory" >&2; exit 1; }

pid=""
[ -f "$dir/directory.proc" ] && pid="$(cat "$dir/directory.proc")"
# Only signal the process if it is still the bot of this directory.
if [[ "$pid" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/"; then
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
fi
exec "$here/../prosody/stop.sh" "$@"
