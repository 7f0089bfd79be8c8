#!/usr/bin/env bash
# The service side at scale, measured on this machine: simulated hosts held by one Prosody
# with one directory bot (SQLite), and by an ejabberd cluster with a directory bot per node
# on one PostgreSQL, in the same run, with zevodederi-load (several processes: each holds
# at most 19,000 connections here).
#
#   bench_scale.sh [BUILD_DIR]          (cmake --build BUILD_DIR --target zv_bench_scale)
#
# For each system: the hosts sign in (--connect-rate a process), then register together
# (registrations_per_s is that burst, over all processes), then stay for ZV_SCALE_STEADY
# seconds, asking for their ID again and logging every five minutes, with 10 hosts a
# second leaving and signing in anew, while helpers look IDs up at ZV_SCALE_LOOKUPS a
# second in all. Counters per system: hosts_held (and hosts_between_visits, "churning":
# hosts that left in the last second or so and are signing in anew as the run ends, so
# held + churning is every host), registrations_per_s, lookup_p99_ms (the
# largest of the processes'), server_rss_kb_per_host and directory_rss_kb_per_host (RSS
# grown from idle to held, over the hosts held), broken_codes, lost_registrations.
#
# Settings (environment): ZV_SCALE_HOSTS (cluster, default 100000), ZV_SCALE_NODES (8),
# ZV_SCALE_PROCESSES (8), ZV_SCALE_PROSODY_HOSTS (18000), ZV_SCALE_LOOKUPS (1000),
# ZV_SCALE_STEADY (60), ZV_SCALE_CONNECT_RATE (per process, 1500), ZV_SCALE_SIGNIN and
# ZV_SCALE_PROSODY_SIGNIN (seconds given to sign in before the burst; 150 for Prosody,
# whose one thread signs hosts in far more slowly), ZV_SCALE_ONLY
# (prosody|cluster), ZV_SCALE_DIR (where results go; default
# ~/.local/state/zevodederi/bench-scale/DATE). Everything runs on loopback, niced, and is
# stopped at the end. Writes scale.json and a table (scale.txt) there and prints the table.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
load="$build/tools/load/zevodederi-load"
bot="$build/tools/directory/zevodederi-directory"
[ -x "$load" ] && [ -x "$bot" ] || { echo "bench_scale.sh: build zevodederi-load and zevodederi-directory first" >&2; exit 1; }
hosts="${ZV_SCALE_HOSTS:-100000}"
nodes="${ZV_SCALE_NODES:-8}"
processes="${ZV_SCALE_PROCESSES:-8}"
prosody_hosts="${ZV_SCALE_PROSODY_HOSTS:-18000}"
lookups="${ZV_SCALE_LOOKUPS:-1000}"
steady="${ZV_SCALE_STEADY:-60}"
rate="${ZV_SCALE_CONNECT_RATE:-1500}"
only="${ZV_SCALE_ONLY:-}"
helpers=20
out="${ZV_SCALE_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/zevodederi/bench-scale/$(date +%Y%m%d-%H%M%S)}"
mkdir -p "$out"
chmod 700 "$out"
work="$(mktemp -d /tmp/zv-bench-scale.XXXXXX)"
chmod 711 "$work"
cleanup() {
  local p
  for p in $(cat "$work"/*.pids 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  [ -n "${cluster_dir:-}" ] && "$src/deploy/ejabberd/stop-cluster.sh" "$cluster_dir" >/dev/null 2>&1 || true
  [ -n "${bot_pid:-}" ] && kill "$bot_pid" 2>/dev/null || true
  [ -n "${prosody_dir:-}" ] && "$src/deploy/prosody/stop.sh" "$prosody_dir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
sum_rss() { local t=0 p; for p in "$@"; do t=$((t + $(rss_kb "$p"))); done; echo "$t"; }
field() { sed -n "s/^  \"$2\": \([-0-9.]*\),\{0,1\}$/\1/p" "$1"; }

# run_load NAME SERVERS DIRECTORY CA ACCOUNTS HOSTS SECONDS REGISTER_AFTER STEADY_AFTER
# Starts the processes, samples the servers' RSS once the burst is over, waits.
run_load() {
  local name="$1" servers="$2" directory="$3" ca="$4" accounts="$5" total="$6" seconds="$7"
  local after="$8" steady_after="$9" per=$(( (total + processes - 1) / processes )) pids=() i first=0
  for i in $(seq 0 $((processes - 1))); do
    local n=$(( total - i * per < per ? total - i * per : per ))
    [ "$n" -gt 0 ] || break
    # Each process its own source addresses: ports never run short.
    nice -n 10 "$load" --servers "$servers" --sources "127.0.$((i + 1)).1,127.0.$((i + 1)).2" \
      --directory "$directory" --ca-file "$ca" --accounts "$accounts" --first "$first" \
      --hosts "$n" --helpers "$helpers" --seconds "$seconds" --connect-rate "$rate" \
      --register-after "$after" --steady-after "$steady_after" --refresh 300 --log-interval 300 \
      --lookups-per-second "$(awk -v l="$lookups" -v p="$processes" 'BEGIN { print l / p }')" \
      --churn-per-second "$(awk -v p="$processes" 'BEGIN { print 10 / p }')" \
      --output "$out/$name-load$i.json" 2>"$out/$name-load$i.err" &
    pids+=($!)
    first=$((first + n + helpers))
  done
  echo "${pids[@]}" >"$work/$name.pids"
}

# summarise NAME SERVER_RSS_IDLE SERVER_RSS_HELD BOT_RSS_IDLE BOT_RSS_HELD (kB)
summarise() {
  local name="$1" server_base="$2" server_held="$3" dir_base="$4" dir_held="$5"
  local files=("$out/$name"-load*.json)
  awk -v name="$name" -v sb="$server_base" -v sh="$server_held" -v db="$dir_base" -v dh="$dir_held" '
    function v(key) { return (key in cur) ? cur[key] : 0 }
    FNR == 1 && NR > 1 { flush() }
    /^  "[a-z0-9_]+": / { key = $0; sub(/^  "/, "", key); sub(/".*/, "", key)
                          val = $0; sub(/^[^:]*: /, "", val); sub(/,$/, "", val); cur[key] = val }
    function flush() {
      held += v("hosts_held"); between += v("hosts_between_visits"); burst += v("burst_registrations"); regs += v("registrations")
      broken += v("broken_codes"); lost += v("lost_registrations"); lk += v("lookups")
      ok += v("lookups_ok"); again += v("lookup_try_again"); timeouts += v("lookup_timeouts")
      if (v("first_registration_ms") > 0 && (start == 0 || v("first_registration_ms") < start)) start = v("first_registration_ms")
      if (v("burst_done_ms") > done) done = v("burst_done_ms")
      if (v("lookup_p99_ms") > p99) p99 = v("lookup_p99_ms")
      if (v("lookup_p50_ms") > p50) p50 = v("lookup_p50_ms")
      if (v("login_p99_ms") > login) login = v("login_p99_ms")
      lps += v("lookups_per_s")
      delete cur
    }
    END {
      flush()
      rate = (done > start ? burst * 1000 / (done - start) : 0)
      printf "{\"system\": \"%s\", \"hosts_held\": %d, \"hosts_between_visits\": %d, ", name, held, between
      printf "\"registrations_per_s\": %.0f, ", rate
      printf "\"lookup_p50_ms\": %.2f, \"lookup_p99_ms\": %.2f, \"lookups_per_s\": %.0f, ", p50, p99, lps
      printf "\"server_rss_kb_per_host\": %.1f, ", (held > 0 ? (sh - sb) / held : 0)
      printf "\"directory_rss_kb_per_host\": %.2f, ", (held > 0 ? (dh - db) / held : 0)
      printf "\"registrations\": %d, \"lookups_ok\": %d, \"lookup_try_again\": %d, ", regs, ok, again
      printf "\"lookup_timeouts\": %d, \"broken_codes\": %d, \"lost_registrations\": %d, \"login_p99_ms\": %.0f}\n", timeouts, broken, lost, login
    }' "${files[@]}" >"$out/$name.json"
}

wait_pids() { local p; for p in $(cat "$work/$1.pids"); do wait "$p" || true; done; }

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$only" != cluster ]; then
  echo "bench_scale.sh: Prosody with $prosody_hosts hosts" >&2
  p_out="$("$src/deploy/prosody/start.sh" --dir "$work/prosody" --component directory)"
  prosody_dir="$work/prosody"
  p_port="$(sed -n 's/^PROSODY_PORT=//p' <<<"$p_out")"
  p_pid="$(sed -n 's/^PROSODY_PID=//p' <<<"$p_out")"
  p_ca="$(sed -n 's/^PROSODY_CA=//p' <<<"$p_out")"
  p_component="$(sed -n 's/^PROSODY_COMPONENT=//p' <<<"$p_out")"
  p_cport="$(sed -n 's/^PROSODY_COMPONENT_PORT=//p' <<<"$p_out")"
  nice -n 5 "$bot" --server "127.0.0.1:$p_cport" --domain "$p_component" \
    --secret-file "$work/prosody/component-secret" --db "$work/prosody/directory.db" \
    --lifetime 3600 --lookups-per-minute 100000 --log-file "$out/prosody-directory.log" \
    >"$out/prosody-directory.out" 2>&1 &
  bot_pid=$!
  for _ in $(seq 1 100); do grep -q "ready as" "$out/prosody-directory.out" && break; sleep 0.1; done
  "$src/deploy/prosody/add-accounts" "$work/prosody" load $((prosody_hosts + processes * helpers)) >"$work/prosody.accounts"
  sleep 2
  base_server="$(rss_kb "$p_pid")" base_dir="$(rss_kb "$bot_pid")"
  after="${ZV_SCALE_PROSODY_SIGNIN:-150}"
  run_load prosody "127.0.0.1:$p_port" "$p_component" "$p_ca" "$work/prosody.accounts" \
    "$prosody_hosts" $((after + 40 + steady)) "$after" $((after + 40))
  sleep $((after + 30))
  held_server="$(rss_kb "$p_pid")" held_dir="$(rss_kb "$bot_pid")"
  wait_pids prosody
  summarise prosody "$base_server" "$held_server" "$base_dir" "$held_dir"
  kill "$bot_pid"; wait "$bot_pid" 2>/dev/null || true; bot_pid=""
  "$src/deploy/prosody/stop.sh" "$prosody_dir"; prosody_dir=""
fi

if [ "$only" != prosody ]; then
  echo "bench_scale.sh: ejabberd cluster of $nodes nodes with $hosts hosts" >&2
  c_out="$(nice -n 5 "$src/deploy/ejabberd/start-cluster.sh" --dir "$work/cluster" --nodes "$nodes" \
    --directory-bot "$bot" --lifetime 3600 --lookups-per-minute 100000)"
  cluster_dir="$work/cluster"
  c_ports="$(sed -n 's/^CLUSTER_PORTS=//p' <<<"$c_out")"
  c_pids="$(sed -n 's/^CLUSTER_PIDS=//p' <<<"$c_out" | tr ',' ' ')"
  servers="$(tr ',' '\n' <<<"$c_ports" | sed 's/^/127.0.0.1:/' | paste -sd,)"
  bot_pids="$(cat "$cluster_dir"/node*/bot.proc | tr '\n' ' ')"
  "$src/deploy/ejabberd/add-accounts" "$cluster_dir" load $((hosts + processes * helpers)) >"$work/cluster.accounts"
  # Logins in the first seconds after a node started can find its database pool not ready.
  sleep 3
  base_server="$(sum_rss $c_pids)" base_dir="$(sum_rss $bot_pids)"
  after="${ZV_SCALE_SIGNIN:-$(( hosts / (rate * processes / 2) + 30 ))}"
  run_load cluster "$servers" "$(sed -n 's/^CLUSTER_COMPONENT=//p' <<<"$c_out")" \
    "$(sed -n 's/^CLUSTER_CA=//p' <<<"$c_out")" "$work/cluster.accounts" "$hosts" \
    $((after + 60 + steady)) "$after" $((after + 60))
  sleep $((after + 50))
  held_server="$(sum_rss $c_pids)" held_dir="$(sum_rss $bot_pids)"
  wait_pids cluster
  summarise cluster "$base_server" "$held_server" "$base_dir" "$held_dir"
fi

{
  echo "load before: $load_before"
  echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo); load: $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  printf '%-8s %10s %8s %10s %10s %10s %12s %12s %7s %5s\n' system hosts_held churning reg_per_s lookup_p99 lookups/s srv_kb/host dir_kb/host broken lost
  for f in "$out"/prosody.json "$out"/cluster.json; do
    [ -f "$f" ] || continue
    awk '{
      n = split($0, parts, ", ")
      for (i = 1; i <= n; i++) { split(parts[i], kv, ": "); gsub(/[{}"]/, "", kv[1]); gsub(/[{}"]/, "", kv[2]); x[kv[1]] = kv[2] }
      printf "%-8s %10s %8s %10s %10s %10s %12s %12s %7s %5s\n", x["system"], x["hosts_held"], x["hosts_between_visits"], x["registrations_per_s"], x["lookup_p99_ms"], x["lookups_per_s"], x["server_rss_kb_per_host"], x["directory_rss_kb_per_host"], x["broken_codes"], x["lost_registrations"]
    }' "$f"
  done
} | tee "$out/scale.txt"
cat "$out"/*.json 2>/dev/null | grep '^{"system"' >"$out/scale.json" || true
echo "bench_scale.sh: results in $out" >&2
