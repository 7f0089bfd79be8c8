#!/usr/bin/env bash
# Stops a Prosody started by start.sh and removes its directory.
#   stop.sh DIR [--keep]
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
dir="${1:?usage: stop.sh DIR [--keep]}"
keep="${2:-}"
[ -f "$dir/prosody.cfg.lua" ] || { echo "stop.sh: $dir is not a Prosody directory" >&2; exit 1; }

pid=""
[ -f "$dir/prosody.proc" ] && pid="$(cat "$dir/prosody.proc")"
if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
  # Only signal the process if it is still the Prosody of this directory.
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/prosody.cfg.lua"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      echo "stop.sh: Prosody $pid ignored SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
fi
# The owner watchdog of start.sh is no longer needed.
wpid=""
[ -f "$dir/watchdog.proc" ] && wpid="$(cat "$dir/watchdog.proc")"
if [[ "$wpid" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$wpid/cmdline" 2>/dev/null | grep -qF -- "$dir"; then
  kill -TERM -- "-$wpid" 2>/dev/null || kill -TERM "$wpid" 2>/dev/null || true
fi
if [ "$keep" != "--keep" ]; then
  rm -rf -- "$dir"
fi
