# Sourced by deploy/ejabberd's start scripts: the parts of ejabberd.yml that a single
# server and a cluster node share, so that both run with one sign-in and access policy.
#
#   ejabberd_yaml_head DOMAIN LOGLEVEL CERTFILE   the domain, logging and TLS settings
#   ejabberd_yaml_policy                          SASL (X-OAUTH2 only), no s2s, who may
#                                                 do what (local accounts; ejabberdctl)
#   ejabberd_yaml_stun_disco SECRET SECONDS HOST:PORT
#                                                 a coturn for STUN and TURN, credentials
#                                                 from its shared secret (a modules entry)
ejabberd_yaml_head() {
  cat <<YML
hosts:
  - "$1"
loglevel: $2
log_rotate_count: 0
certfiles:
  - "$3"
c2s_protocol_options: [no_sslv3, no_tlsv1, no_tlsv1_1, cipher_server_preference, no_compression]
YML
}

ejabberd_yaml_policy() {
  cat <<'YML'
auth_password_format: scram
disable_sasl_mechanisms: ["PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256", "SCRAM-SHA-512", "DIGEST-MD5", "ANONYMOUS", "EXTERNAL"]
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
YML
}

ejabberd_yaml_stun_disco() {
  local host="${3%:*}" port="${3##*:}"
  cat <<YML
  mod_stun_disco:
    secret: "$1"
    credentials_lifetime: ${2}s
    offer_local_services: false
    services:
      - host: $host
        port: $port
        type: stun
        transport: udp
        restricted: false
      - host: $host
        port: $port
        type: turn
        transport: udp
        restricted: true
YML
}
