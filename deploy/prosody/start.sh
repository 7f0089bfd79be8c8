#!/usr/bin/env bash
# Starts a private Prosody on loopback for tests and demos.
#
#   start.sh [--dir DIR] [--port PORT] [--domain DOMAIN] [--mechanisms "X-ZADEZI-TOKEN X-OAUTH2"]
#            [--stun HOST:UDP]... [--relay HOST]... [--relay-token TOKEN] [--owner-pid PID]
#            [--stanza-size-limit BYTES] [--component NAME]
#            [--interface ADDRESS]
#            [--turn HOST:PORT --turn-secret-file FILE [--turn-ttl SECONDS]]
#
# --interface makes the server listen on ADDRESS instead of 127.0.0.1 (a test network's
# "public" address); the certificate names it too.
#
# --turn hands out time-limited credentials for a TURN server (coturn with the same shared
# secret, see deploy/coturn/) through the standard external service discovery (XEP-0215).
# The relay-information query is then not answered, so hosts ask the standard way.
#
# With --owner-pid the server is also stopped when that process ends without calling
# stop.sh (a test killed by a time-out must not leave a server behind).
#
# Makes DIR (default: a new temporary directory) with a generated configuration, a CA and
# a server certificate for DOMAIN (default "localhost"), and a token secret made for this
# run only; then starts Prosody in the background and waits until it accepts connections.
# On success prints KEY=VALUE lines (PROSODY_DIR, PROSODY_PORT, PROSODY_DOMAIN,
# PROSODY_CA, PROSODY_PID) and exits 0. Stop it with stop.sh DIR.
#
# --component NAME also opens a component port on loopback for an external component
# (XEP-0114) on the subdomain NAME.DOMAIN, with a secret made for this run
# (DIR/component-secret, mode 0600), and adds PROSODY_COMPONENT (its domain),
# PROSODY_COMPONENT_PORT and PROSODY_COMPONENT_SECRET_FILE to the output.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir=""
port=""
domain="localhost"
mechanisms="X-ZADEZI-TOKEN X-OAUTH2"
stun=()
relay=()
relay_token=""
owner_pid=""
stanza_size_limit=""
component=""
interface="127.0.0.1"
turn=""
turn_secret_file=""
turn_ttl="3600"
log_level="${ZV_PROSODY_LOG_LEVEL:-info}"

die() { echo "start.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --domain) domain="$2"; shift 2 ;;
    --mechanisms) mechanisms="$2"; shift 2 ;;
    --stun) stun+=("$2"); shift 2 ;;
    --relay) relay+=("$2"); shift 2 ;;
    --relay-token) relay_token="$2"; shift 2 ;;
    --owner-pid) owner_pid="$2"; shift 2 ;;
    --stanza-size-limit) stanza_size_limit="$2"; shift 2 ;;
    --component) component="$2"; shift 2 ;;
    --interface) interface="$2"; shift 2 ;;
    --turn) turn="$2"; shift 2 ;;
    --turn-secret-file) turn_secret_file="$2"; shift 2 ;;
    --turn-ttl) turn_ttl="$2"; shift 2 ;;
    *) die "unknown argument '$1'" ;;
  esac
done

# Values end up inside a Lua configuration: accept only plain names and numbers.
[[ "$domain" =~ ^[A-Za-z0-9.-]+$ ]] || die "bad domain '$domain'"
[[ -z "$port" || "$port" =~ ^[0-9]+$ ]] || die "bad port '$port'"
for m in $mechanisms; do [[ "$m" =~ ^[A-Z0-9-]+$ ]] || die "bad mechanism '$m'"; done
for s in ${stun[@]+"${stun[@]}"}; do [[ "$s" =~ ^[A-Za-z0-9.:-]+:[0-9]+$ ]] || die "bad STUN server '$s'"; done
for r in ${relay[@]+"${relay[@]}"}; do [[ "$r" =~ ^[A-Za-z0-9.:-]+$ ]] || die "bad relay '$r'"; done
[[ -z "$owner_pid" || "$owner_pid" =~ ^[0-9]+$ ]] || die "bad owner pid '$owner_pid'"
[[ -z "$stanza_size_limit" || "$stanza_size_limit" =~ ^[0-9]+$ ]] || die "bad stanza size limit '$stanza_size_limit'"
[[ -z "$component" || "$component" =~ ^[a-z0-9-]+$ ]] || die "bad component name '$component'"
[[ "$relay_token" =~ ^[A-Za-z0-9._~+/=-]*$ ]] || die "bad relay token"
[[ "$interface" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "bad interface address '$interface'"
[[ -z "$turn" || "$turn" =~ ^[0-9.]+:[0-9]+$ ]] || die "bad TURN server '$turn' (want ADDRESS:PORT)"
[[ "$turn_ttl" =~ ^[0-9]+$ ]] || die "bad TURN credential lifetime '$turn_ttl'"
if [ -n "$turn" ]; then
  [ -r "$turn_secret_file" ] || die "--turn needs a readable --turn-secret-file"
  turn_secret="$(tr -d '\n' <"$turn_secret_file")"
  [[ "$turn_secret" =~ ^[A-Za-z0-9._~+/=-]+$ ]] || die "bad TURN secret in '$turn_secret_file'"
fi

command -v prosody >/dev/null || die "prosody is not installed (scripts/install-deps.sh)"
command -v openssl >/dev/null || die "openssl is not installed"

. "$here/../lib/run-dir.sh"
prepare_run_dir prosody
umask 077
mkdir -p "$dir/data" "$dir/certs"

# A CA of this run only, and the server certificate it signs for the domain.
. "$here/../lib/test-certificates.sh"
make_test_certificates "$dir/certs" "$domain" "$interface" || die "certificates failed"

# The token secret: fresh for every run, readable by this user only.
openssl rand -hex 32 >"$dir/token-secret"
chmod 600 "$dir/token-secret"

component_domain=""
if [ -n "$component" ]; then
  component_domain="$component.$domain"
  openssl rand -hex 32 >"$dir/component-secret"
  chmod 600 "$dir/component-secret"
fi

lua_list() { local out="" x; for x in "$@"; do out+="\"$x\"; "; done; echo "{ $out}"; }
stun_lua=""
for s in ${stun[@]+"${stun[@]}"}; do stun_lua+="{ host = \"${s%:*}\", udp = ${s##*:} }; "; done
relay_lua=""
for r in ${relay[@]+"${relay[@]}"}; do relay_lua+="{ host = \"$r\" }; "; done

relay_modules='"zadezi_jingleinfo"'
turn_config=""
if [ -n "$turn" ]; then
  relay_modules='"turn_external"'
  # The secret goes into the configuration file, which is readable by this user only.
  turn_config="turn_external_host = \"${turn%:*}\"
turn_external_port = ${turn##*:}
turn_external_secret = \"$turn_secret\"
turn_external_ttl = $turn_ttl"
fi

port_free() { ! (exec 3<>"/dev/tcp/$interface/$1") 2>/dev/null; }

write_config() {
  cat >"$dir/prosody.cfg.lua" <<CFG
-- Generated by deploy/prosody/start.sh; private loopback server.
run_as_root = true
daemonize = false
pidfile = "$dir/prosody.pid"
data_path = "$dir/data"
plugin_paths = { "$here" }
interfaces = { "$interface" }
local_interfaces = { "$interface" }
c2s_ports = { $1 }
c2s_direct_tls_ports = { }
s2s_ports = { }
component_ports = { $2 }
component_interfaces = { "127.0.0.1" }
http_ports = { }
https_ports = { }
c2s_require_encryption = true
s2s_require_encryption = true
allow_registration = false
modules_enabled = { "roster", "saslauth", "tls", "disco", "ping", "posix", $relay_modules }
modules_disabled = { "s2s", "offline", "c2s_direct_tls" }
authentication = "zadezi_token"
zadezi_token_secret_file = "$dir/token-secret"
zadezi_sasl_mechanisms = $(lua_list $mechanisms)
zadezi_stun_servers = { $stun_lua}
zadezi_relay_servers = { $relay_lua}
zadezi_relay_token = "$relay_token"
$turn_config
storage = "internal"
$([ -n "$stanza_size_limit" ] && echo "c2s_stanza_size_limit = $stanza_size_limit")
log = { { levels = { min = "$log_level" }, to = "file", filename = "$dir/prosody.log" } }
ssl = {
  certificate = "$dir/certs/server.pem";
  key = "$dir/certs/server.key";
  protocol = "tlsv1_2+";
}
VirtualHost "$domain"
  ssl = {
    certificate = "$dir/certs/server.pem";
    key = "$dir/certs/server.key";
    protocol = "tlsv1_2+";
  }
CFG
  if [ -n "$component_domain" ]; then
    cat >>"$dir/prosody.cfg.lua" <<CFG
Component "$component_domain"
  component_secret = "$(cat "$dir/component-secret")"
CFG
  fi
}

# Ready once Prosody says it bound c2s to this port. Another process answering on the port
# does not count: with parallel test runs that could be another test's server.
wait_listening() {
  local p="$1" pid="$2" cp="$3" i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    if grep -qF "Activated service 'c2s' on [$interface]:$p" "$dir/prosody.log" 2>/dev/null &&
       { [ -z "$cp" ] || grep -qF "Activated service 'component' on [127.0.0.1]:$cp" "$dir/prosody.log" 2>/dev/null; }; then
      return 0
    fi
    grep -qF "Activated service 'c2s' on no ports" "$dir/prosody.log" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}

attempts=5
[ -n "$port" ] && attempts=1
for attempt in $(seq 1 $attempts); do
  p="$port"
  if [ -z "$p" ]; then
    p=$((20000 + RANDOM % 30000))
    port_free "$p" || continue
  fi
  cp=""
  if [ -n "$component_domain" ]; then
    cp=$((20000 + RANDOM % 30000))
    { [ "$cp" != "$p" ] && port_free "$cp"; } || continue
  fi
  write_config "$p" "$cp"
  rm -f "$dir/prosody.pid" "$dir/prosody.log"
  setsid prosody -F --config "$dir/prosody.cfg.lua" >>"$dir/prosody.out" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$dir/prosody.proc"
  if wait_listening "$p" "$pid" "$cp"; then
    if [ -n "$owner_pid" ]; then
      # tail returns when the owner is gone; then stop this directory's server (the pid
      # in prosody.proc, which restart.sh keeps current, if it is still this directory's
      # Prosody) and remove the directory.
      setsid bash -c '
        tail --pid="$1" -f /dev/null
        pid="$(cat "$2/prosody.proc" 2>/dev/null || true)"
        if [[ "$pid" =~ ^[0-9]+$ ]] && tr "\0" " " <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$2/prosody.cfg.lua"; then
          kill -TERM "$pid"
          tail --pid="$pid" -f /dev/null
        fi
        rm -rf -- "$2"' _ "$owner_pid" "$dir" >/dev/null 2>&1 </dev/null &
      echo "$!" >"$dir/watchdog.proc"
    fi
    echo "PROSODY_DIR=$dir"
    echo "PROSODY_PORT=$p"
    echo "PROSODY_DOMAIN=$domain"
    echo "PROSODY_CA=$dir/certs/ca.pem"
    echo "PROSODY_PID=$pid"
    if [ -n "$component_domain" ]; then
      echo "PROSODY_COMPONENT=$component_domain"
      echo "PROSODY_COMPONENT_PORT=$cp"
      echo "PROSODY_COMPONENT_SECRET_FILE=$dir/component-secret"
    fi
    echo "PROSODY_ADDRESS=$interface"
    started=1
    exit 0
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
echo "start.sh: Prosody did not start; last output:" >&2
tail -n 20 "$dir/prosody.out" "$dir/prosody.log" >&2 2>/dev/null || true
exit 1
