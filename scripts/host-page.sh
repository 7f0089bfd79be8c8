#!/usr/bin/env bash
# Runs the host page for a person: a private Prosody with the directory bot on loopback
# (deploy/directory/start.sh), the plug-in container with the host module, and the
# page's address to open in a browser (or --open to open it). Ctrl+C stops everything.
#
#   scripts/host-page.sh [--open] [--port N]
#
# The desktop shared is $DISPLAY; without one, a private Xvfb is started. The account
# "host@localhost" signs in with a token made for this run, kept in a file (mode 0600)
# that only the container reads; the page gets it over its own authenticated socket.
# A helper account "helper@localhost" is made too, with its token beside it, for a
# helper's client on this machine (the command is printed).
#   BUILD_DIR  build folder (default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
container_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --open) container_args+=(--open); shift ;;
    --port) [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "host-page: --port needs a number" >&2; exit 1; }
            container_args+=(--port "$2"); shift 2 ;;
    --help|-h) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "host-page: unknown argument '$1' (see --help)" >&2; exit 1 ;;
  esac
done

say() { echo "host-page: $*" >&2; }
die() { echo "host-page: $*" >&2; exit 1; }

prosody_dir=""
xvfb_pid=""
cleanup() {
  set +e
  [ -n "$prosody_dir" ] && "$root/deploy/directory/stop.sh" "$prosody_dir" >/dev/null 2>&1
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash "$root/scripts/install-deps.sh" >&2
say "building the container, the host module and the directory bot in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target zevodederi-plugin-container zevodederi-host-plugin \
  zevodederi-directory zevodederi-demo-client >/dev/null || die "the build failed (run: cmake --build $build)"

if [ -z "${DISPLAY:-}" ]; then
  fifo="$(mktemp -u "${TMPDIR:-/tmp}/zv-host-page-display.XXXXXX")"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  number=""
  read -r -t 10 number <"$fifo" || true
  rm -f "$fifo"
  [[ "$number" =~ ^[0-9]+$ ]] || die "no \$DISPLAY, and a private Xvfb did not start"
  export DISPLAY=":$number"
  say "no \$DISPLAY: sharing a private Xvfb on $DISPLAY"
fi

say "starting Prosody and the directory bot on loopback"
eval "$("$root/deploy/directory/start.sh" --bot "$build/tools/directory/zevodederi-directory" --owner-pid $$ \
        | grep -E '^(PROSODY_(DIR|PORT|DOMAIN|CA)|DIRECTORY_JID)=[A-Za-z0-9._/:-]+$')"
prosody_dir="$PROSODY_DIR"
for user in host helper; do "$root/deploy/prosody/add-account" "$prosody_dir" "$user"; done
( umask 077
  printf 'oauth2:%s\n' "$("$root/deploy/prosody/issue-token" "$prosody_dir" "host@$PROSODY_DOMAIN" 86400)" \
    >"$prosody_dir/host.token"
  "$root/deploy/prosody/issue-token" "$prosody_dir" "helper@$PROSODY_DOMAIN" 86400 >"$prosody_dir/helper.token" )

say "a helper on this machine connects with the code the page shows:"
say "  $build/tools/demo/zevodederi-demo-client --server 127.0.0.1:$PROSODY_PORT --jid helper@$PROSODY_DOMAIN" \
    "--token-file $prosody_dir/helper.token --ca-file $PROSODY_CA --local-address 127.0.0.1" \
    "--host-jid host@$PROSODY_DOMAIN/zevodederi --seconds 60 --access-code CODE"
say "the page's address follows on standard output"
ZV_XMPP_HOST=127.0.0.1 ZV_XMPP_PORT="$PROSODY_PORT" ZV_XMPP_CA_FILE="$PROSODY_CA" \
ZV_DIRECTORY_BOT_JID="$DIRECTORY_JID" ZV_LOGGING_BOT_JID="$DIRECTORY_JID" ZV_ICE_LOCAL_ADDRESSES=127.0.0.1 \
  "$build/tools/plugin_container/zevodederi-plugin-container" \
    --account "host@$PROSODY_DOMAIN" --token-file "$prosody_dir/host.token" \
    ${container_args[@]+"${container_args[@]}"} &
container_pid=$!
trap 'kill -TERM $container_pid 2>/dev/null; wait $container_pid; exit 130' INT TERM
wait $container_pid
