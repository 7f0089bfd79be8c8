#!/usr/bin/env bash
# Starts a private PostgreSQL (Debian's server) for tests, demos and measurements: a new
# cluster in DIR, never the system's service.
#
#   start.sh [--dir DIR] [--database NAME]... [--max-connections N] [--durable]
#            [--owner-pid PID]
#
# initdb makes DIR/data (as the user "postgres" when run by root: PostgreSQL refuses to
# run as root). The server listens on a Unix socket in DIR, where its own user and root
# connect without a password, and on a free loopback port, where the role "zv" needs the
# password in DIR/password (mode 0600; DIR/pgpass is the same in ~/.pgpass form, for
# PGPASSFILE). Each --database NAME is made, owned by "zv". Without --durable commits do
# not wait for the disk (a crash may lose the last ones; for tests and load runs only).
#
# Prints PG_DIR, PG_SOCKET_DIR, PG_PORT, PG_PID, PG_PASSFILE and PG_URI (a libpq URI on
# the socket, without a database name: append "/NAME"). Stop it with stop.sh DIR; with
# --owner-pid it also stops when that process ends.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir=""
databases=()
max_connections=100
durable=""
owner_pid=""
die() { echo "start.sh: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --database) databases+=("$2"); shift 2 ;;
    --max-connections) max_connections="$2"; shift 2 ;;
    --durable) durable=1; shift ;;
    --owner-pid) owner_pid="$2"; shift 2 ;;
    *) die "unknown argument '$1'" ;;
  esac
done
for d in ${databases[@]+"${databases[@]}"}; do
  [[ "$d" =~ ^[a-z][a-z0-9_]*$ ]] || die "bad database name '$d'"
done
[[ "$max_connections" =~ ^[0-9]+$ ]] || die "bad --max-connections '$max_connections'"
[[ -z "$owner_pid" || "$owner_pid" =~ ^[0-9]+$ ]] || die "bad owner pid '$owner_pid'"
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[ -x "$bin/initdb" ] || die "PostgreSQL is not installed (scripts/install-deps.sh)"
command -v openssl >/dev/null || die "openssl is not installed"

. "$here/../lib/run-dir.sh"
prepare_run_dir postgres
. "$here/../lib/free-port.sh"
umask 077
port="$(free_port 127.0.0.1)" || die "no free port"
openssl rand -hex 24 >"$dir/password"
echo "127.0.0.1:$port:*:zv:$(cat "$dir/password")" >"$dir/pgpass"

# Commands run as the server's user: root hands the folder to "postgres".
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  id postgres >/dev/null 2>&1 || die "there is no user 'postgres' to run the server as"
  chown postgres: "$dir" "$dir/password"
  as_server=(setpriv --reuid=postgres --regid=postgres --init-groups --)
fi
( cd "$dir" && "${as_server[@]}" "$bin/initdb" -D "$dir/data" -U zv --pwfile="$dir/password" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 ) \
  >"$dir/initdb.log" 2>&1 || { tail -n 20 "$dir/initdb.log" >&2; die "initdb failed"; }
[ "$(id -u)" -eq 0 ] && chown root: "$dir/password"
sync_options=(-c synchronous_commit=off -c fsync=off -c full_page_writes=off)
[ -n "$durable" ] && sync_options=()
cd "$dir"
setsid "${as_server[@]}" "$bin/postgres" -D "$dir/data" -k "$dir" -p "$port" \
  -c listen_addresses=127.0.0.1 -c "max_connections=$max_connections" \
  -c unix_socket_permissions=0700 "${sync_options[@]}" >>"$dir/postgres.log" 2>&1 </dev/null &
pid=$!
echo "$pid" >"$dir/postgres.proc"
ready=""
for _ in $(seq 1 200); do
  if "$bin/pg_isready" -q -h "$dir" -p "$port" -U zv -d postgres; then ready=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$ready" ]; then
  tail -n 20 "$dir/postgres.log" >&2
  "$here/stop.sh" "$dir" --keep >/dev/null 2>&1 || true
  die "PostgreSQL did not start"
fi
for d in ${databases[@]+"${databases[@]}"}; do
  "$bin/psql" -q -h "$dir" -p "$port" -U zv -d postgres -v ON_ERROR_STOP=1 \
    -c "CREATE DATABASE $d OWNER zv" >/dev/null || die "cannot make database $d"
done
if [ -n "$owner_pid" ]; then
  setsid bash -c '
    tail --pid="$1" -f /dev/null
    "$2/stop.sh" "$3"' _ "$owner_pid" "$here" "$dir" >/dev/null 2>&1 </dev/null &
  echo "$!" >"$dir/watchdog.proc"
fi
echo "PG_DIR=$dir"
echo "PG_SOCKET_DIR=$dir"
echo "PG_PORT=$port"
echo "PG_PID=$pid"
echo "PG_PASSFILE=$dir/pgpass"
echo "PG_URI=postgresql://zv@${dir//\//%2F}:$port"
started=1
