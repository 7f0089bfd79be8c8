#!/usr/bin/env bash
# Starts an ejabberd cluster of N nodes on loopback (Debian's package), for tests, load
# runs and demos: one XMPP domain served by every node, its state in a private PostgreSQL
# (deploy/postgres), a directory bot attached to each node as an external component on
# the same domain (all bots share the PostgreSQL store), and a coturn relay whose shared
# secret every node hands out.
#
#   start-cluster.sh --nodes N --directory-bot PROGRAM [--dir DIR] [--domain DOMAIN]
#                    [--component NAME] [--max-connections N] [--lifetime SECONDS]
#                    [--lookups-per-minute N] [--loglevel LEVEL] [--schedulers N]
#                    [--owner-pid PID]
#
# Node i listens for clients on 127.0.0.1 at its own port (printed in order as
# CLUSTER_PORTS, comma-separated) with a listen backlog of 4096, and for its bot on a
# component port of its own. The nodes find each other through an epmd of this cluster
# only (a private port on loopback) and share an Erlang cookie kept in DIR (never on a
# command line). As root the nodes run as the user "ejabberd" through setpriv, which keeps
# the descriptor limit (su would cut it to 1,024); each node accepts at most
# --max-connections clients (default 15000: the Erlang port table stays below the
# 20,000 descriptors a process may hold here, so a full node refuses, never dies). Nodes
# that share a machine share its cores: their Erlang schedulers (--schedulers N each;
# default one a core) sleep rather than spin when idle.
#
# Sign-in is by ejabberd's own OAuth tokens (X-OAUTH2), kept in SQL: add-accounts DIR ...
# makes accounts with tokens in bulk. node.sh DIR I stop|kill|start stops (SIGTERM),
# kills (SIGKILL: what a crash looks like) or starts node I again; a restarted node
# rejoins by itself. Stop everything with stop-cluster.sh DIR.
#
# Prints CLUSTER_DIR, CLUSTER_NODES, CLUSTER_PORTS, CLUSTER_PIDS, CLUSTER_DOMAIN,
# CLUSTER_CA, CLUSTER_COMPONENT, CLUSTER_DIRECTORY_DB, CLUSTER_TURN as KEY=VALUE lines.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir=""
nodes=""
domain="localhost"
component="directory"
bot=""
max_connections=15000
lifetime=300
lookups=10
loglevel=warning
schedulers=""
owner_pid=""
die() { echo "start-cluster.sh: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --nodes) nodes="$2"; shift 2 ;;
    --domain) domain="$2"; shift 2 ;;
    --component) component="$2"; shift 2 ;;
    --directory-bot) bot="$2"; shift 2 ;;
    --max-connections) max_connections="$2"; shift 2 ;;
    --lifetime) lifetime="$2"; shift 2 ;;
    --lookups-per-minute) lookups="$2"; shift 2 ;;
    --loglevel) loglevel="$2"; shift 2 ;;
    --schedulers) schedulers="$2"; shift 2 ;;
    --owner-pid) owner_pid="$2"; shift 2 ;;
    *) die "unknown argument '$1'" ;;
  esac
done
[[ "$nodes" =~ ^[1-9][0-9]?$ ]] || die "--nodes needs a number from 1 to 99"
[[ "$domain" =~ ^[A-Za-z0-9.-]+$ ]] || die "bad domain '$domain'"
[[ "$component" =~ ^[a-z0-9-]+$ ]] || die "bad component name '$component'"
[[ "$max_connections" =~ ^[0-9]+$ && "$max_connections" -le 19000 ]] ||
  die "--max-connections must be a number up to 19000 (the descriptor limit is 20,000)"
[[ "$lifetime" =~ ^[0-9]+$ && "$lookups" =~ ^[0-9]+$ ]] || die "bad --lifetime or --lookups-per-minute"
[[ "$loglevel" =~ ^(none|emergency|alert|critical|error|warning|notice|info|debug)$ ]] ||
  die "bad --loglevel '$loglevel'"
[[ -z "$owner_pid" || "$owner_pid" =~ ^[0-9]+$ ]] || die "bad owner pid '$owner_pid'"
[[ -z "$schedulers" || "$schedulers" =~ ^[1-9][0-9]*$ ]] || die "bad --schedulers '$schedulers'"
scheduler_options="+sbwt none +sbwtdcpu none +sbwtdio none"
[ -n "$schedulers" ] && scheduler_options="+S $schedulers:$schedulers $scheduler_options"
[ -x "$bot" ] || die "--directory-bot must name the zevodederi-directory program"
command -v ejabberdctl >/dev/null || die "ejabberd is not installed (scripts/install-deps.sh)"
[ -f /usr/share/ejabberd/sql/pg.new.sql ] || die "ejabberd's PostgreSQL schema is missing"
compgen -G "/usr/lib/erlang/lib/p1_pgsql-*" >/dev/null ||
  die "erlang-p1-pgsql is not installed (scripts/install-deps.sh)"
[ "$(id -u)" -eq 0 ] || [ "$(id -un)" = ejabberd ] || die "run as root or as the user ejabberd"
epmd_bin="$(ls /usr/lib/erlang/erts-*/bin/epmd 2>/dev/null | sort -V | tail -n 1)"
[ -x "$epmd_bin" ] || die "epmd is not installed"

. "$here/../lib/run-dir.sh"
prepare_run_dir ejabberd-cluster
cleanup_partial() { [ "$started" = 1 ] || "$here/stop-cluster.sh" "$dir" --keep >/dev/null 2>&1 || true; }
trap 'cleanup_partial; [ "$started" = 1 ] || rm -rf -- "$dir"' EXIT
umask 077
. "$here/../lib/free-port.sh"
. "$here/../lib/ejabberd-config.sh"
# Ports nothing listens on yet, and none twice: the nodes bind theirs only when they start.
taken=" "
# pick_port VARIABLE
pick_port() {
  local p
  for _ in $(seq 1 20); do
    p="$(free_port 127.0.0.1)" || return 1
    case "$taken" in *" $p "*) continue ;; esac
    taken="$taken$p "
    printf -v "$1" '%s' "$p"
    return 0
  done
  return 1
}
mkdir -p "$dir/certs" "$dir/home"
# The database and the nodes run as users of their own, who pass through (and no more).
chmod 711 "$dir"
component_domain="$component.$domain"
echo "$nodes" >"$dir/nodes"
echo "$component_domain" >"$dir/component"

# The database: ejabberd's schema (it makes no tables itself) and the directory's.
pg_out="$("$here/../postgres/start.sh" --dir "$dir/postgres" --database ejabberd --database directory \
  --max-connections $((nodes * 12 + 40)))" || die "PostgreSQL did not start"
pg_port="$(sed -n 's/^PG_PORT=//p' <<<"$pg_out")"
pg_uri="$(sed -n 's/^PG_URI=//p' <<<"$pg_out")"
pg_password="$(cat "$dir/postgres/password")"
echo "$pg_uri/directory" >"$dir/directory-db"
psql_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)/psql"
"$psql_bin" -q -v ON_ERROR_STOP=1 "$pg_uri/ejabberd" -f /usr/share/ejabberd/sql/pg.new.sql \
  >"$dir/schema.log" 2>&1 || { tail -n 5 "$dir/schema.log" >&2; die "cannot load ejabberd's schema"; }

# The relay, with the secret every node hands out credentials for.
pick_port turn_port || die "no free port"
turn_out="$("$here/../coturn/start.sh" --dir "$dir/coturn" --listen 127.0.0.1:"$turn_port")" ||
  die "coturn did not start"
turn="$(sed -n 's/^TURN_ADDRESS=//p' <<<"$turn_out"):$(sed -n 's/^TURN_PORT=//p' <<<"$turn_out")"
turn_secret="$(tr -d '\n' <"$dir/coturn/turn-secret")"

. "$here/../lib/test-certificates.sh"
make_test_certificates "$dir/certs" "$domain" 127.0.0.1 || die "certificates failed"
cat "$dir/certs/server.pem" "$dir/certs/server.key" >"$dir/certs/server-and-key.pem"
rm -f "$dir/certs/server.key"
openssl rand -hex 32 >"$dir/component-secret"
openssl rand -hex 20 | tr -d '\n' >"$dir/home/.erlang.cookie"
chmod 400 "$dir/home/.erlang.cookie"
pick_port epmd_port || die "no free port"
echo "$epmd_port" >"$dir/epmd-port"

for i in $(seq 1 "$nodes"); do
  n="$dir/node$i"
  mkdir -p "$n/spool" "$n/logs"
  pick_port port || die "no free port"
  pick_port cport || die "no free port"
  pick_port dport || die "no free port"
  # The secrets are in this file, readable by the server's user only.
  cat >"$n/ejabberd.yml" <<YML
# Generated by deploy/ejabberd/start-cluster.sh; node $i of a private cluster.
$(ejabberd_yaml_head "$domain" "$loglevel" "$dir/certs/server-and-key.pem")
listen:
  - port: $port
    ip: "127.0.0.1"
    module: ejabberd_c2s
    backlog: 4096
    max_stanza_size: 262144
    starttls_required: true
  - port: $cport
    ip: "127.0.0.1"
    module: ejabberd_service
    hosts:
      "$component_domain":
        password: "$(cat "$dir/component-secret")"
      "$component-n$i.$domain":
        password: "$(cat "$dir/component-secret")"
sql_type: pgsql
sql_server: "127.0.0.1"
sql_port: $pg_port
sql_database: "ejabberd"
sql_username: "zv"
sql_password: "$pg_password"
sql_pool_size: 10
new_sql_schema: true
default_db: sql
auth_method: sql
oauth_db_type: sql
oauth_expire: 86400
$(ejabberd_yaml_policy)
modules:
  mod_admin_extra: {}
  mod_disco: {}
  mod_ping: {}
$(ejabberd_yaml_stun_disco "$turn_secret" 3600 "$turn")
YML
  cp /etc/ejabberd/inetrc "$n/inetrc"
  # What the node itself runs with; the ejabberdctl calls that talk to it (ctl.cfg) leave
  # out the distribution port window, which they would otherwise try to listen on.
  # ejabberdctl does not export the epmd port itself: without the export, Erlang asks the
  # machine's default epmd, and the cluster works only while some other node runs one.
  cat >"$n/ctl.cfg" <<CFG
ERLANG_NODE=zv${epmd_port}n$i@localhost
export ERL_EPMD_PORT=$epmd_port
ERL_EPMD_ADDRESS=127.0.0.1
INET_DIST_INTERFACE=127.0.0.1
ERL_MAX_PORTS=$((max_connections + 1000))
ERL_OPTIONS="-start_epmd false -env ERL_CRASH_DUMP_BYTES 0 $scheduler_options"
EJABBERD_PID_PATH=$n/ejabberd.pid
CFG
  { cat "$n/ctl.cfg"; echo "FIREWALL_WINDOW=$dport-$dport"; } >"$n/node.cfg"
  echo "127.0.0.1 $port" >"$n/listen"
  echo "$cport" >"$n/component-port"
  # The bot's pings come from a domain of its own node, so their answers come back to it.
  echo "$component-n$i.$domain" >"$n/probe-domain"
done
if [ "$(id -u)" -eq 0 ]; then
  chown -R ejabberd: "$dir/certs" "$dir/home" "$dir"/node*
  chown ejabberd: "$dir"
fi

# This cluster's epmd, on loopback only (nodes are told not to start one of their own).
setsid "$epmd_bin" -port "$epmd_port" -address 127.0.0.1 </dev/null >"$dir/epmd.log" 2>&1 &
echo $! >"$dir/epmd.proc"
# A node that starts before epmd listens fails to register ("econnrefused").
for _ in $(seq 1 100); do
  ERL_EPMD_PORT="$epmd_port" "$epmd_bin" -names >/dev/null 2>&1 && break
  sleep 0.1
done
ERL_EPMD_PORT="$epmd_port" "$epmd_bin" -names >/dev/null 2>&1 || die "epmd did not start"

for i in $(seq 1 "$nodes"); do
  "$here/node.sh" "$dir" "$i" start || die "node $i did not start"
  if [ "$i" -gt 1 ]; then
    "$here/node.sh" "$dir" "$i" ctl join_cluster "zv${epmd_port}n1@localhost" >"$dir/node$i/join.log" 2>&1 ||
      { cat "$dir/node$i/join.log" >&2; die "node $i did not join the cluster"; }
  fi
done

# A directory bot per node, all on the one store.
for i in $(seq 1 "$nodes"); do
  "$here/node.sh" "$dir" "$i" start-bot "$bot" --lifetime "$lifetime" \
    --lookups-per-minute "$lookups" || die "the directory bot of node $i did not start"
done

if [ -n "$owner_pid" ]; then
  setsid bash -c '
    tail --pid="$1" -f /dev/null
    "$2/stop-cluster.sh" "$3"' _ "$owner_pid" "$here" "$dir" >/dev/null 2>&1 </dev/null &
  echo "$!" >"$dir/watchdog.proc"
fi
ports=""
pids=""
for i in $(seq 1 "$nodes"); do
  read -r _ p <"$dir/node$i/listen"
  ports="$ports${ports:+,}$p"
  pids="$pids${pids:+,}$(cat "$dir/node$i/ejabberd.pid")"
done
echo "CLUSTER_DIR=$dir"
echo "CLUSTER_NODES=$nodes"
echo "CLUSTER_PORTS=$ports"
echo "CLUSTER_PIDS=$pids"
echo "CLUSTER_DOMAIN=$domain"
echo "CLUSTER_CA=$dir/certs/ca.pem"
echo "CLUSTER_COMPONENT=$component_domain"
echo "CLUSTER_DIRECTORY_DB=$pg_uri/directory"
echo "CLUSTER_TURN=$turn"
started=1
