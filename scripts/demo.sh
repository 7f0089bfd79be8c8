#!/usr/bin/env bash
# The product on one machine: a host that shares a desktop and a helper who connects.
#
#   bash scripts/demo.sh [--open] [--auto] [--wayland] [--installed] [--help]
#
# Run it as yourself, not as root (install the packages once with
# sudo bash scripts/install-deps.sh). Installs what is missing (scripts/install-deps.sh),
# builds the plug-in container, the host module, the directory bot and zevodederi-client
# (showing progress; a failed build shows the compiler's message; --installed uses the
# installed Debian packages' programs instead and builds nothing), then starts, all on
# loopback:
#   - a private Prosody with the directory bot (deploy/directory/start.sh), with the
#     accounts host@localhost and helper@localhost and a token for each;
#   - without $DISPLAY, and always with --auto, a private Xvfb with a small desktop
#     (openbox and an xterm); otherwise the existing $DISPLAY is shared as it is;
#     with --wayland, a private headless sway with a terminal (foot) instead, shared
#     through the host's Wayland backends (the helper's client shows it; nobody else can);
#   - the plug-in container with the host page, whose address it prints.
# Then it says what to do: open the page (--open opens it in your browser), press
# Share, and run the printed zevodederi-client command, which asks for the code the page
# shows. Ctrl+C stops everything it started.
#
# --auto does all of that without a person, on its private display (never yours: the
# helper types into the terminal there): the page is driven in headless Chromium, the
# client runs headless, types a command into the host's terminal, and the run checks that
# the line arrived and that the client's last picture equals the host's screen.
#
# Logs go to $XDG_STATE_HOME/zevodederi/demo/ (default ~/.local/state/...), replaced on
# each run; tokens and the access code live in a private folder removed on exit. The
# settings files of installed packages (/etc/zevodederi, ~/.config/zevodederi) are not
# read: the demo's programs use its own server.
# Environment: BUILD_DIR (default build, configured as scripts/test.sh does, so that one
# after the other rebuilds nothing twice), JOBS (parallel build jobs, default all cores).
# Exit status: 0 done (--auto: every check passed), 1 a step or a check failed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"
open=0
auto=0
usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
installed=0
wayland=0
while [ $# -gt 0 ]; do
  case "$1" in
    --open) open=1; shift ;;
    --auto) auto=1; shift ;;
    --installed) installed=1; shift ;;
    --wayland) wayland=1; shift ;;
    --help|-h) usage; exit 0 ;;
    *) echo "demo: unknown argument '$1' (see --help)" >&2; exit 1 ;;
  esac
done
[[ "$jobs" =~ ^[0-9]+$ ]] && [ "$jobs" -ge 1 ] || { echo "demo: JOBS must be a number" >&2; exit 1; }

. "$root/scripts/lib/visit.sh"
say() { echo "demo: $*"; }
die() { echo "demo: $*" >&2; exit 1; }

logs="${XDG_STATE_HOME:-$HOME/.local/state}/zevodederi/demo"
export ZV_CONFIG_DIRS=""
secrets=""
prosody_dir=""
pids=()
cleanup() {
  set +e
  local pid
  zv_close_page
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$prosody_dir" ] && "$root/deploy/directory/stop.sh" "$prosody_dir" >/dev/null 2>&1
  [ -n "$secrets" ] && rm -rf "$secrets"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "installing what is missing"
bash "$root/scripts/install-deps.sh" 2>&1 | sed 's/^/  /' ||
  die "installing what is missing failed (scripts/install-deps.sh; its words are above)"

rm -rf "$logs"
mkdir -p "$logs"
chmod 700 "$logs"
secrets="$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/zevodederi-demo-secrets.XXXXXX")"

if [ "$installed" = 1 ]; then
  for program in zevodederi-plugin-container zevodederi-directory zevodederi-client; do
    command -v "$program" >/dev/null ||
      die "--installed: $program is not installed (the packages zevodederi-host, -client, -directory)"
  done
  container="$(command -v zevodederi-plugin-container)"
  directory="$(command -v zevodederi-directory)"
  client="$(command -v zevodederi-client)"
  say "--installed: running $container, $directory and $client"
else
  targets=(zevodederi-plugin-container zevodederi-host-plugin zevodederi-directory zevodederi-client)
  say "building ${targets[*]} in $build (log: $logs/build.log)"
  . "$root/scripts/lib/build-options.sh"
  mapfile -t options < <(zv_build_options "")
  cmake -S "$root" -B "$build" -G Ninja "${options[@]}" >"$logs/build.log" 2>&1 \
    || { tail -n 20 "$logs/build.log" >&2; die "cmake could not configure the build"; }
  # Ninja's [done/total] lines become one progress line; the rest stays in the log.
  set +e
  cmake --build "$build" -j"$jobs" --target "${targets[@]}" 2>&1 | tee -a "$logs/build.log" |
    while IFS= read -r line; do
      [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]] && printf '\r  %s of %s steps' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
    done
  status=${PIPESTATUS[0]}
  set -e
  echo
  if [ "$status" -ne 0 ]; then
    # The compiler's own words: each failed step and what it printed.
    sed -n '/^FAILED: /,/^\[[0-9]*\/[0-9]*\]\|^ninja: build stopped/p' "$logs/build.log" | head -n 60 >&2
    die "the build failed (the whole output is in $logs/build.log)"
  fi
  container="$build/tools/plugin_container/zevodederi-plugin-container"
  directory="$build/tools/directory/zevodederi-directory"
  client="$build/tools/client/zevodederi-client"
fi

if [ "$wayland" = 1 ]; then
  say "--wayland: starting a private headless sway with a terminal (foot)"
  zv_private_sway "$logs" "$secrets/sway" || die "the private sway did not start"
elif [ -z "${DISPLAY:-}" ] || [ "$auto" = 1 ]; then
  if [ -z "${DISPLAY:-}" ]; then
    say "no \$DISPLAY: starting a private desktop (Xvfb, openbox, an xterm)"
  else
    say "--auto: starting a private desktop (Xvfb, openbox, an xterm); $DISPLAY is left alone"
  fi
  zv_private_desktop "$logs" "$secrets/desktop" || die "the private desktop did not start"
else
  say "sharing the existing display $DISPLAY"
fi

say "starting Prosody and the directory bot on loopback"
eval "$("$root/deploy/directory/start.sh" --bot "$directory" --owner-pid $$ \
        | grep -E '^(PROSODY_(DIR|PORT|DOMAIN|CA)|DIRECTORY_JID)=[A-Za-z0-9._/:-]+$')"
prosody_dir="$PROSODY_DIR"
for user in host helper; do "$root/deploy/prosody/add-account" "$prosody_dir" "$user" >/dev/null; done
( umask 077
  printf 'oauth2:%s\n' "$("$root/deploy/prosody/issue-token" "$prosody_dir" "host@$PROSODY_DOMAIN" 86400)" \
    >"$secrets/host.token"
  "$root/deploy/prosody/issue-token" "$prosody_dir" "helper@$PROSODY_DOMAIN" 86400 >"$secrets/helper.token" )

say "starting the plug-in container with the host page"
container_args=(--account "host@$PROSODY_DOMAIN" --token-file "$secrets/host.token"
                --log-file "$logs/host.log")
[ "$open" = 1 ] && container_args+=(--open)
ZV_XMPP_HOST=127.0.0.1 ZV_XMPP_PORT="$PROSODY_PORT" ZV_XMPP_CA_FILE="$PROSODY_CA" \
ZV_DIRECTORY_BOT_JID="$DIRECTORY_JID" ZV_LOGGING_BOT_JID="$DIRECTORY_JID" ZV_ICE_LOCAL_ADDRESSES=127.0.0.1 \
  "$container" "${container_args[@]}" \
    >"$secrets/container.out" 2>"$logs/container.log" &
pids+=($!)
url=""
for _ in $(seq 1 200); do
  url="$(grep -m1 -E '^http://127\.0\.0\.1:[0-9]+/' "$secrets/container.out" 2>/dev/null || true)"
  [ -n "$url" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || { tail -n 5 "$logs/container.log" >&2; die "the plug-in container did not start (see $logs/container.log)"; }

client_args=(--server "127.0.0.1:$PROSODY_PORT" --jid "helper@$PROSODY_DOMAIN"
             --token-file "$secrets/helper.token" --ca-file "$PROSODY_CA" --directory "$DIRECTORY_JID"
             --log-file "$logs/client.log")

if [ "$auto" = 0 ]; then
  echo
  say "ready. The host's user opens this page (once; it is only for this run):"
  echo "    $url"
  say "presses Share and reads out the access code. The helper then runs"
  echo "    $client ${client_args[*]}"
  say "and types the code when asked. Logs: $logs. Ctrl+C stops everything."
  wait "${pids[-1]}"
  exit 0
fi

say "--auto: the local user presses Share in headless Chromium"
zv_share_on_page "$url" "$logs" "$secrets" || die "see $logs/page.log"
( umask 077; printf '%s\n' "$zv_access_code" >"$secrets/code" )
say "the page shows an access code; the helper connects with it"

zv_helper_script "$secrets/typed.txt" >"$secrets/script"
"$client" "${client_args[@]}" --access-code-file "$secrets/code" --headless --seconds 8 \
  --script "$secrets/script" --snapshot "$logs/snapshot.png" --stats "$logs/stats.json" \
  >"$logs/client.out" 2>&1 &
client_pid=$!
pids+=("$client_pid")
# The host's screen while the helper still sees it (the disconnect bar shows then too).
sleep 5
zv_host_screenshot "$logs/host-screen.png"
status=0
wait "$client_pid" || status=$?
cat "$logs/client.out"
[ "$status" = 0 ] || die "the client failed (exit status $status; see $logs/client.out and $logs/client.log)"
zv_check_visit "$secrets/typed.txt" "$logs/snapshot.png" "$logs/host-screen.png" || die "the visit failed its checks"
say "ok: the helper typed into the host's terminal, and the client's picture equals the host's screen"
say "snapshot: $logs/snapshot.png; measurements: $logs/stats.json"
