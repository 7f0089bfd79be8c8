#!/usr/bin/env bash
# One node of a cluster made by start-cluster.sh, and the directory bot attached to it.
#
#   node.sh DIR I start|stop|kill
#   node.sh DIR I ctl COMMAND [ARGUMENTS...]
#   node.sh DIR I start-bot PROGRAM [BOT ARGUMENTS...] | stop-bot | kill-bot
#
# start runs node I (ejabberdctl foreground, as the user "ejabberd" when root) and waits
# until it serves clients; a node that was part of the cluster rejoins it by itself.
# stop ends it with SIGTERM (SIGKILL after ten seconds); kill ends it with SIGKILL at once,
# as a crash would. ctl runs an ejabberdctl command on the node. start-bot starts
# zevodederi-directory on the node's component port with the cluster's shared store and
# waits until it serves; stop-bot and kill-bot end it.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
die() { echo "node.sh: $*" >&2; exit 1; }
[ $# -ge 3 ] || die "usage: node.sh DIR I start|stop|kill|ctl|start-bot|stop-bot|kill-bot"
dir="$1" i="$2" what="$3"
shift 3
[ -f "$dir/nodes" ] || die "$dir is not a cluster directory"
[[ "$i" =~ ^[0-9]+$ && -d "$dir/node$i" ]] || die "there is no node $i in $dir"
n="$dir/node$i"
read -r interface port <"$n/listen"

# Runs ejabberdctl with this node's files, as the user the node runs as, with the
# cluster's cookie (HOME is where Erlang reads it).
ctl() {
  local cfg="$1"
  shift
  local args=(--config-dir "$n" --config "$n/ejabberd.yml" --ctl-config "$n/$cfg" --logs "$n/logs"
              --spool "$n/spool")
  if [ "$(id -u)" -eq 0 ]; then
    (cd "$n" && setpriv --reuid=ejabberd --regid=ejabberd --init-groups -- \
      env HOME="$dir/home" ejabberdctl "${args[@]}" "$@")
  else
    (cd "$n" && env HOME="$dir/home" ejabberdctl "${args[@]}" "$@")
  fi
}
ours() { tr "\0" " " <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$2"; }
# Sends |signal| to the recorded process when it is still the one recorded; waits up to
# |tenths| tenths of a second for it to end, then kills it.
end_process() {
  local file="$1" mark="$2" signal="$3" tenths="$4" p
  p="$(cat "$file" 2>/dev/null || true)"
  [[ "$p" =~ ^[0-9]+$ ]] && ours "$p" "$mark" || return 0
  kill "-$signal" "$p" 2>/dev/null || true
  for _ in $(seq 1 "$tenths"); do kill -0 "$p" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$p" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || return 0; sleep 0.1; done
}

case "$what" in
  start)
    rm -f "$n/ejabberd.pid"
    cat "$n/logs/ejabberd.log" >>"$n/logs/ejabberd.log.old" 2>/dev/null || true
    rm -f "$n/logs/ejabberd.log"
    ctl node.cfg foreground >>"$n/ejabberd.out" 2>&1 </dev/null &
    echo $! >"$n/ejabberd.proc"
    for _ in $(seq 1 600); do
      if [ -s "$n/ejabberd.pid" ] && (exec 3<>"/dev/tcp/$interface/$port") 2>/dev/null &&
         ctl ctl.cfg status 2>/dev/null | grep -q "is started with status: started"; then
        exit 0
      fi
      kill -0 "$(cat "$n/ejabberd.proc")" 2>/dev/null || break
      sleep 0.1
    done
    echo "node.sh: node $i did not start; last output:" >&2
    tail -n 20 "$n/ejabberd.out" "$n/logs/error.log" >&2 2>/dev/null || true
    "$0" "$dir" "$i" kill
    exit 1
    ;;
  stop | kill)
    signal=TERM
    [ "$what" = kill ] && signal=KILL
    end_process "$n/ejabberd.pid" "$n/" "$signal" 100
    end_process "$n/ejabberd.proc" "$n/" KILL 1
    rm -f "$n/ejabberd.pid"
    ;;
  ctl)
    ctl ctl.cfg "$@"
    ;;
  start-bot)
    [ $# -ge 1 ] && [ -x "$1" ] || die "start-bot needs the zevodederi-directory program"
    bot="$1"
    shift
    : >"$n/bot.out"
    setsid "$bot" --server "127.0.0.1:$(cat "$n/component-port")" --domain "$(cat "$dir/component")" \
      --secret-file "$dir/component-secret" --db "$(cat "$dir/directory-db")" \
      --probe-domain "$(cat "$n/probe-domain")" \
      --log-file "$n/directory.log" "$@" >>"$n/bot.out" 2>&1 </dev/null &
    echo $! >"$n/bot.proc"
    for _ in $(seq 1 100); do
      grep -qF "ready as" "$n/bot.out" && exit 0
      kill -0 "$(cat "$n/bot.proc")" 2>/dev/null || break
      sleep 0.1
    done
    cat "$n/bot.out" >&2
    exit 1
    ;;
  stop-bot) end_process "$n/bot.proc" "--domain" TERM 50 ;;
  kill-bot) end_process "$n/bot.proc" "--domain" KILL 1 ;;
  *) die "unknown command '$what'" ;;
esac
