# Sourced by the start scripts: a TCP port nothing listens on.
#
#   free_port ADDRESS     prints the port, or fails after 20 tries
#
# Ports are taken from below the range the system gives outgoing connections: their local
# ports answer no connect, so a probe cannot see them, and a server's bind then fails.
port_free() { ! (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
free_port() {
  local p low span
  low="$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)"
  span=$((low - 20000))
  [ "$span" -ge 1000 ] || span=30000
  for _ in $(seq 1 20); do
    p=$((20000 + RANDOM % span))
    port_free "$1" "$p" && { echo "$p"; return 0; }
  done
  return 1
}
