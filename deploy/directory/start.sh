#!/usr/bin/env bash
# Starts a private Prosody with the directory bot's component, then the bot itself.
#
#   start.sh [--bot PATH] [--db FILE] [--lifetime SECONDS] [--max-ids-per-account N]
#            [--domain DOMAIN] [--owner-pid PID]
#
# --bot is the zevodederi-directory executable (default: build/tools/directory/ in the
# source tree). The bot's database is DIR/directory.db unless --db names another file
# (one outside DIR survives stop.sh). On success prints the PROSODY_* lines of
# deploy/prosody/start.sh and DIRECTORY_JID, DIRECTORY_DB and DIRECTORY_PID, and exits 0.
# Hosts and clients then use ZV_DIRECTORY_BOT_JID=$DIRECTORY_JID. Stop both with
# stop.sh DIR.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bot="$root/build/tools/directory/zevodederi-directory"
db=""
lifetime=300
max_ids=5
domain="localhost"
owner_pid=""

die() { echo "start.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --bot) bot="$2"; shift 2 ;;
    --db) db="$2"; shift 2 ;;
    --lifetime) lifetime="$2"; shift 2 ;;
    --max-ids-per-account) max_ids="$2"; shift 2 ;;
    --domain) domain="$2"; shift 2 ;;
    --owner-pid) owner_pid="$2"; shift 2 ;;
    *) die "unknown argument '$1'" ;;
  esac
done
[ -x "$bot" ] || die "no zevodederi-directory at $bot (build it, or give --bot PATH)"
[[ "$lifetime" =~ ^[0-9]+$ ]] || die "bad lifetime '$lifetime'"
[[ "$max_ids" =~ ^[0-9]+$ ]] || die "bad --max-ids-per-account '$max_ids'"

prosody_args=(--component directory --domain "$domain")
[ -n "$owner_pid" ] && prosody_args+=(--owner-pid "$owner_pid")
out="$("$here/../prosody/start.sh" "${prosody_args[@]}")" || die "Prosody did not start"
value() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
dir="$(value PROSODY_DIR)"
[ -n "$dir" ] || die "deploy/prosody/start.sh printed no directory"
# From here on a failure stops what was started.
trap '"$here/../prosody/stop.sh" "$dir" >/dev/null 2>&1 || true' EXIT

[ -n "$db" ] || db="$dir/directory.db"
setsid "$bot" --server "127.0.0.1:$(value PROSODY_COMPONENT_PORT)" \
  --domain "$(value PROSODY_COMPONENT)" --secret-file "$(value PROSODY_COMPONENT_SECRET_FILE)" \
  --db "$db" --lifetime "$lifetime" --max-ids-per-account "$max_ids" --log-file "$dir/directory.log" >"$dir/directory.out" 2>&1 </dev/null &
bot_pid=$!
echo "$bot_pid" >"$dir/directory.proc"
for _ in $(seq 1 100); do
  grep -qF "ready as" "$dir/directory.out" 2>/dev/null && break
  kill -0 "$bot_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qF "ready as" "$dir/directory.out" 2>/dev/null; then
  echo "start.sh: the directory bot did not start:" >&2
  tail -n 5 "$dir/directory.out" >&2 || true
  kill "$bot_pid" 2>/dev/null || true
  exit 1
fi
trap - EXIT
printf '%s\n' "$out"
echo "DIRECTORY_JID=$(value PROSODY_COMPONENT)"
echo "DIRECTORY_DB=$db"
echo "DIRECTORY_PID=$bot_pid"
