#!/usr/bin/env bash
# The end-to-end demo in one command: bash scripts/demo.sh
#
# Installs what is missing (scripts/install-deps.sh), builds the two demo programs, starts
# a private Xvfb with a test pattern (unless $DISPLAY is set, in which case that display
# is shared as it is), a private Prosody on loopback with a host and a helper account,
# then runs zevodederi-demo-host and zevodederi-demo-client for about ten seconds and
# prints what the client saw. Everything it started is stopped on exit.
#
# Environment: ZV_DEMO_SECONDS (default 10), ZV_DEMO_BUILD_DIR (default build-demo),
# ZV_DEMO_JOBS (parallel build jobs, default all processors),
# ZV_DEMO_OUT (where the snapshot and logs go; default a new directory under /tmp).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${ZV_DEMO_SECONDS:-10}"
build="${ZV_DEMO_BUILD_DIR:-$root/build-demo}"
jobs="${ZV_DEMO_JOBS:-$(nproc)}"
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] && [ "$seconds" -le 3600 ] \
  || { echo "demo: ZV_DEMO_SECONDS must be 1..3600 seconds" >&2; exit 1; }
[[ "$jobs" =~ ^[0-9]+$ ]] && [ "$jobs" -ge 1 ] || { echo "demo: ZV_DEMO_JOBS must be a number" >&2; exit 1; }

say() { echo "demo: $*"; }
die() { echo "demo: $*" >&2; exit 1; }

prosody_dir=""
xvfb_pid=""
host_pid=""
out=""
cleanup() {
  set +e
  [ -n "$out" ] && rm -f "$out/host.token" "$out/helper.token" "$out/displayfd"
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid"; wait "$host_pid" 2>/dev/null
  fi
  [ -n "$prosody_dir" ] && "$root/deploy/prosody/stop.sh" "$prosody_dir"
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "installing dependencies"
bash "$root/scripts/install-deps.sh"

say "building the demo programs in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target zevodederi-demo-host zevodederi-demo-client >/dev/null \
  || die "the build failed (run: cmake --build $build --target zevodederi-demo-host)"
host_bin="$build/tools/demo/zevodederi-demo-host"
client_bin="$build/tools/demo/zevodederi-demo-client"

out="${ZV_DEMO_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/zv-demo.XXXXXX")}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

pattern=()
if [ -z "${DISPLAY:-}" ]; then
  say "starting a private Xvfb (1024x768) with a test pattern"
  # Xvfb picks a free display number itself and writes it to fd 3 (the FIFO).
  mkfifo "$out/displayfd"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out/displayfd" >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  number=""
  read -r -t 10 number <"$out/displayfd" || true
  rm -f "$out/displayfd"
  [[ "$number" =~ ^[0-9]+$ ]] || die "Xvfb did not start (see $out/xvfb.log)"
  export DISPLAY=":$number"
  pattern=(--draw-test-pattern --inject-mouse)
else
  say "sharing the existing display $DISPLAY"
fi

say "starting a private Prosody on loopback"
eval "$("$root/deploy/prosody/start.sh" --owner-pid $$ | grep -E '^PROSODY_(DIR|PORT|DOMAIN|CA)=[A-Za-z0-9._/:-]+$')"
prosody_dir="$PROSODY_DIR"
"$root/deploy/prosody/add-account" "$prosody_dir" host
"$root/deploy/prosody/add-account" "$prosody_dir" helper
# Tokens go to files readable by this user only, never onto a command line.
( umask 077
  "$root/deploy/prosody/issue-token" "$prosody_dir" "host@$PROSODY_DOMAIN" 600 >"$out/host.token"
  "$root/deploy/prosody/issue-token" "$prosody_dir" "helper@$PROSODY_DOMAIN" 600 >"$out/helper.token" )
server="127.0.0.1:$PROSODY_PORT"

say "starting the host on $DISPLAY"
"$host_bin" --server "$server" --jid "host@$PROSODY_DOMAIN" --token-file "$out/host.token" \
  --ca-file "$PROSODY_CA" --once ${pattern[@]+"${pattern[@]}"} >"$out/host.log" 2>"$out/host.err" &
host_pid=$!
access_code=""
host_jid=""
for _ in $(seq 1 300); do
  access_code="$(sed -n 's/^Access code: \([0-9]*\)$/\1/p' "$out/host.log")"
  host_jid="$(sed -n 's/^Host JID: \(.*\)$/\1/p' "$out/host.log")"
  [ -n "$access_code" ] && [ -n "$host_jid" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$access_code" ] || [ -z "$host_jid" ]; then
  cat "$out/host.log" >&2
  tail -n 5 "$out/host.err" >&2
  die "the host did not start (its output is above; logs in $out)"
fi
say "host $host_jid is ready; the access code it shows its user is $access_code"

say "running the client for $seconds s"
status=0
"$client_bin" --server "$server" --jid "helper@$PROSODY_DOMAIN" --token-file "$out/helper.token" \
  --ca-file "$PROSODY_CA" --host-jid "$host_jid" --access-code "$access_code" \
  --seconds "$seconds" --snapshot "$out/snapshot.png" >"$out/client.log" 2>"$out/client.err" || status=$?

# With --once the host ends by itself once the client has left.
for _ in $(seq 1 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
host_status="still running (stopped now)"
if ! kill -0 "$host_pid" 2>/dev/null; then
  host_status=0
  wait "$host_pid" || host_status=$?
  host_pid=""
fi
rm -f "$out/host.token" "$out/helper.token"

echo
echo "---- host ----"
cat "$out/host.log"
echo "(host exit status: $host_status)"
echo "---- client ----"
cat "$out/client.log"
echo "----------------"
if [ "$status" -ne 0 ]; then
  tail -n 5 "$out/client.err" >&2
  die "the client failed (exit status $status); logs are in $out"
fi
say "the last picture the client decoded is $out/snapshot.png"
say "logs: $out/{host,client}.{log,err}"
