#!/usr/bin/env bash
# Stops or starts again the ejabberd of a directory made by start.sh, keeping the
# directory (accounts, tokens, ports): what clients see of a server restart.
#
#   restart.sh DIR stop|start
#
# start waits until the server accepts connections on its port again.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
die() { echo "restart.sh: $*" >&2; exit 1; }
[ $# -eq 2 ] || die "usage: restart.sh DIR stop|start"
dir="$1"
[ -f "$dir/ctl-args" ] && [ -f "$dir/listen" ] || die "$dir is not an ejabberd directory"
read -r interface port <"$dir/listen"

ours() { tr "\0" " " <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$dir/"; }

case "$2" in
  stop)
    # The Erlang VM stops cleanly on SIGTERM; SIGKILL after 10 s.
    pids=()
    for f in "$dir/ejabberd.pid" "$dir/ejabberd.proc"; do
      p="$(cat "$f" 2>/dev/null || true)"
      [[ "$p" =~ ^[0-9]+$ ]] && ours "$p" && pids+=("$p")
    done
    for p in ${pids[@]+"${pids[@]}"}; do kill -TERM "$p" 2>/dev/null || true; done
    for _ in $(seq 1 100); do
      alive=""
      for p in ${pids[@]+"${pids[@]}"}; do kill -0 "$p" 2>/dev/null && alive=1; done
      [ -z "$alive" ] && break
      sleep 0.1
    done
    for p in ${pids[@]+"${pids[@]}"}; do kill -KILL "$p" 2>/dev/null || true; done
    rm -f "$dir/ejabberd.pid"
    ;;
  start)
    mapfile -t ctl <"$dir/ctl-args"
    # Each run's log starts anew (ejabberd makes it), so readiness is this run's.
    cat "$dir/logs/ejabberd.log" >>"$dir/logs/ejabberd.log.old" 2>/dev/null || true
    rm -f "$dir/logs/ejabberd.log"
    rm -f "$dir/ejabberd.pid"
    # All of its output goes to its own file: whoever runs this script waits for the end of
    # what it prints, and the server outlives it.
    cd "$dir"
    setsid ejabberdctl "${ctl[@]}" foreground >>"$dir/ejabberd.out" 2>&1 </dev/null &
    echo $! >"$dir/ejabberd.proc"
    for _ in $(seq 1 300); do
      if grep -qF "Start accepting TCP connections at $interface:$port for ejabberd_c2s" \
           "$dir/logs/ejabberd.log" 2>/dev/null &&
         grep -q "ejabberd .* is started in the node" "$dir/logs/ejabberd.log" 2>/dev/null &&
         [ -s "$dir/ejabberd.pid" ]; then
        exit 0
      fi
      kill -0 "$(cat "$dir/ejabberd.proc")" 2>/dev/null || break
      sleep 0.1
    done
    echo "restart.sh: ejabberd did not start; last output:" >&2
    tail -n 20 "$dir/ejabberd.out" "$dir/logs/ejabberd.log" "$dir/logs/error.log" >&2 2>/dev/null || true
    "$0" "$dir" stop
    exit 1
    ;;
  *) die "usage: restart.sh DIR stop|start" ;;
esac
