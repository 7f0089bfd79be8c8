#!/usr/bin/env bash
# Starts a private ejabberd (Debian's package) for tests and demos, like
# deploy/prosody/start.sh does Prosody.
#
#   start.sh [--dir DIR] [--port PORT] [--domain DOMAIN] [--interface ADDRESS]
#            [--component NAME] [--owner-pid PID]
#            [--turn HOST:PORT --turn-secret-file FILE [--turn-ttl SECONDS]]
#
# Sign-in is by token only: ejabberd's own OAuth tokens, offered through its X-OAUTH2
# mechanism (a zero byte, the bare JID, a zero byte, the token: what our hosts and
# clients send). Tokens are issued by issue-token DIR USER@DOMAIN [TTL] and kept in the
# server's own database; no secret is built in. Password mechanisms (PLAIN, SCRAM) are
# not offered, so the random password add-account gives an account is never usable.
#
# --turn hands out time-limited credentials for a TURN server (coturn with the same shared
# secret, see deploy/coturn/) through mod_stun_disco, the standard external service
# discovery (XEP-0215).
#
# --component NAME opens a component port on loopback for an external component (XEP-0114)
# on NAME.DOMAIN with a secret made for this run (DIR/component-secret, mode 0600).
#
# ejabberdctl runs the server as the user "ejabberd" when started by root, so DIR is
# given to that user. With --owner-pid the server is also stopped when that process ends.
# Prints EJABBERD_DIR, EJABBERD_PORT, EJABBERD_DOMAIN, EJABBERD_CA, EJABBERD_PID,
# EJABBERD_ADDRESS (and EJABBERD_COMPONENT, EJABBERD_COMPONENT_PORT,
# EJABBERD_COMPONENT_SECRET_FILE) as KEY=VALUE lines. Stop it with stop.sh DIR.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir=""
port=""
domain="localhost"
interface="127.0.0.1"
component=""
owner_pid=""
turn=""
turn_secret_file=""
turn_ttl="3600"

die() { echo "start.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --domain) domain="$2"; shift 2 ;;
    --interface) interface="$2"; shift 2 ;;
    --component) component="$2"; shift 2 ;;
    --owner-pid) owner_pid="$2"; shift 2 ;;
    --turn) turn="$2"; shift 2 ;;
    --turn-secret-file) turn_secret_file="$2"; shift 2 ;;
    --turn-ttl) turn_ttl="$2"; shift 2 ;;
    *) die "unknown argument '$1'" ;;
  esac
done

# Values end up inside a YAML configuration: accept only plain names and numbers.
[[ "$domain" =~ ^[A-Za-z0-9.-]+$ ]] || die "bad domain '$domain'"
[[ -z "$port" || "$port" =~ ^[0-9]+$ ]] || die "bad port '$port'"
[[ "$interface" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "bad interface address '$interface'"
[[ -z "$component" || "$component" =~ ^[a-z0-9-]+$ ]] || die "bad component name '$component'"
[[ -z "$owner_pid" || "$owner_pid" =~ ^[0-9]+$ ]] || die "bad owner pid '$owner_pid'"
[[ -z "$turn" || "$turn" =~ ^[0-9.]+:[0-9]+$ ]] || die "bad TURN server '$turn' (want ADDRESS:PORT)"
[[ "$turn_ttl" =~ ^[0-9]+$ ]] || die "bad TURN credential lifetime '$turn_ttl'"
if [ -n "$turn" ]; then
  [ -r "$turn_secret_file" ] || die "--turn needs a readable --turn-secret-file"
  turn_secret="$(tr -d '\n' <"$turn_secret_file")"
  [[ "$turn_secret" =~ ^[A-Za-z0-9._~+/=-]+$ ]] || die "bad TURN secret in '$turn_secret_file'"
fi
command -v ejabberdctl >/dev/null || die "ejabberd is not installed (scripts/install-deps.sh)"
command -v openssl >/dev/null || die "openssl is not installed"
[ "$(id -u)" -eq 0 ] || [ "$(id -un)" = ejabberd ] ||
  die "ejabberdctl runs only as root or as the user ejabberd"

. "$here/../lib/run-dir.sh"
prepare_run_dir ejabberd
umask 077
mkdir -p "$dir/spool" "$dir/logs" "$dir/certs"

# A CA of this run only and the server certificate it signs (ejabberd wants key and
# certificate in one file).
. "$here/../lib/test-certificates.sh"
make_test_certificates "$dir/certs" "$domain" "$interface" || die "certificates failed"
cat "$dir/certs/server.pem" "$dir/certs/server.key" >"$dir/certs/server-and-key.pem"
rm -f "$dir/certs/server.key"

component_domain=""
if [ -n "$component" ]; then
  component_domain="$component.$domain"
  openssl rand -hex 32 >"$dir/component-secret"
fi

. "$here/../lib/free-port.sh"

[ -n "$port" ] || port="$(free_port "$interface")" || die "no free port"
dist_port="$(free_port 127.0.0.1)" || die "no free port"
cp=""
if [ -n "$component_domain" ]; then cp="$(free_port 127.0.0.1)" || die "no free port"; fi

stun_disco=""
if [ -n "$turn" ]; then
  stun_disco="  mod_stun_disco:
    secret: \"$turn_secret\"
    credentials_lifetime: ${turn_ttl}s
    offer_local_services: false
    services:
      - host: ${turn%:*}
        port: ${turn##*:}
        type: stun
        transport: udp
        restricted: false
      - host: ${turn%:*}
        port: ${turn##*:}
        type: turn
        transport: udp
        restricted: true"
fi
component_listener=""
if [ -n "$component_domain" ]; then
  component_listener="  - port: $cp
    ip: \"127.0.0.1\"
    module: ejabberd_service
    hosts:
      \"$component_domain\":
        password: \"$(cat "$dir/component-secret")\""
fi

# The secrets are in this file, readable by the server's user only.
cat >"$dir/ejabberd.yml" <<YML
# Generated by deploy/ejabberd/start.sh; private server.
hosts:
  - "$domain"
loglevel: info
log_rotate_count: 0
certfiles:
  - "$dir/certs/server-and-key.pem"
c2s_protocol_options: [no_sslv3, no_tlsv1, no_tlsv1_1, cipher_server_preference, no_compression]
listen:
  - port: $port
    ip: "$interface"
    module: ejabberd_c2s
    max_stanza_size: 262144
    starttls_required: true
$component_listener
auth_method: internal
auth_password_format: scram
disable_sasl_mechanisms: ["PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256", "SCRAM-SHA-512", "DIGEST-MD5", "ANONYMOUS", "EXTERNAL"]
oauth_expire: 3600
# Tokens for local accounts only; issue-token asks as the administrator.
oauth_access: local
s2s_access: none
acl:
  local:
    user_regexp: ""
access_rules:
  local:
    allow: local
  c2s:
    allow: all
api_permissions:
  "console commands":
    from: [ejabberd_ctl]
    who: all
    what: "*"
modules:
  mod_admin_extra: {}
  mod_disco: {}
  mod_ping: {}
  mod_roster: {}
$stun_disco
YML
cp /etc/ejabberd/inetrc "$dir/inetrc"
cat >"$dir/ejabberdctl.cfg" <<CFG
ERLANG_NODE=zv$dist_port@localhost
ERL_DIST_PORT=$dist_port
ERL_OPTIONS="-env ERL_CRASH_DUMP_BYTES 0"
EJABBERD_PID_PATH=$dir/ejabberd.pid
CFG
# The same arguments for every ejabberdctl call on this server.
printf '%s\n' "--config-dir" "$dir" "--config" "$dir/ejabberd.yml" "--ctl-config" \
  "$dir/ejabberdctl.cfg" "--logs" "$dir/logs" "--spool" "$dir/spool" >"$dir/ctl-args"
if [ "$(id -u)" -eq 0 ]; then chown -R ejabberd: "$dir"; fi
echo "$interface $port" >"$dir/listen"
if ! "$here/restart.sh" "$dir" start; then
  echo "start.sh: ejabberd did not start" >&2
  exit 1
fi
pid="$(cat "$dir/ejabberd.pid")"
if [ -n "$owner_pid" ]; then
  setsid bash -c '
    tail --pid="$1" -f /dev/null
    "$2/stop.sh" "$3"' _ "$owner_pid" "$here" "$dir" >/dev/null 2>&1 </dev/null &
  echo "$!" >"$dir/watchdog.proc"
fi
echo "EJABBERD_DIR=$dir"
echo "EJABBERD_PORT=$port"
echo "EJABBERD_DOMAIN=$domain"
echo "EJABBERD_CA=$dir/certs/ca.pem"
echo "EJABBERD_PID=$pid"
echo "EJABBERD_ADDRESS=$interface"
if [ -n "$component_domain" ]; then
  echo "EJABBERD_COMPONENT=$component_domain"
  echo "EJABBERD_COMPONENT_PORT=$cp"
  echo "EJABBERD_COMPONENT_SECRET_FILE=$dir/component-secret"
fi
started=1
