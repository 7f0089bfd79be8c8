# Sourced by the start scripts: a CA of this run only and the server certificate it signs.
#
#   make_test_certificates DIR DOMAIN INTERFACE
#
# Writes DIR/ca.pem (the CA certificate clients trust), DIR/server.pem (the server's
# certificate for DOMAIN, *.DOMAIN, 127.0.0.1 and INTERFACE) and DIR/server.key; the CA's
# key is deleted, so nothing else can ever be signed with it. Returns 1 with a message on
# standard error when openssl fails.
make_test_certificates() {
  local certs="$1" domain="$2" interface="$3"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -sha256 \
    -subj "/CN=Zevodederi test CA" -keyout "$certs/ca.key" -out "$certs/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    >/dev/null 2>&1 || { echo "cannot make the CA certificate" >&2; return 1; }
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -subj "/CN=$domain" \
    -keyout "$certs/server.key" -out "$certs/server.csr" >/dev/null 2>&1 ||
    { echo "cannot make the server key" >&2; return 1; }
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s,DNS:*.%s,IP:127.0.0.1,IP:%s\n' \
    "$domain" "$domain" "$interface" >"$certs/server.ext"
  openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" \
    -CAcreateserial -days 2 -sha256 -extfile "$certs/server.ext" -out "$certs/server.pem" \
    >/dev/null 2>&1 || { echo "cannot sign the server certificate" >&2; return 1; }
  rm -f "$certs/ca.key" "$certs/server.csr"
}
