#!/usr/bin/env bash
# A soak of the service side: a two-node ejabberd cluster on PostgreSQL with a directory
# bot per node, under steady load from zevodederi-load (hosts that register, refresh, log
# and stay; helpers looking codes up; churn), with one node killed (SIGKILL) and started
# again every ten minutes, the two in turn.
#
#   scripts/soak.sh HOURS [BUILD_DIR]
#
# Reports lost registrations (hosts whose ID the directory would not keep: must be 0),
# broken codes (look-ups of a live, registered host's code answered "no such host" or
# with another address: must be 0), and memory per process over time: soak.csv (RSS
# every 10 s) and soak.svg (its plot) in the run folder, with summary.txt and load.json.
# Settings (environment): ZV_SOAK_HOSTS (2000), ZV_SOAK_LOOKUPS (a second, 50),
# ZV_SOAK_KILL_EVERY (seconds, 600), ZV_SOAK_DIR (the run folder; default
# ~/.local/state/zevodederi/soak/DATE). Loopback only, niced; everything stops at the end.
# Exit status: 0 nothing lost or broken; 1 bad arguments; 2 something was lost or broken;
# 3 the cluster or the load could not start.
set -euo pipefail
# --help prints the comment above.
case "${1:-}" in --help|-h) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
hours="${1:-}"
[[ "$hours" =~ ^[0-9]+([.][0-9]+)?$ ]] && awk -v h="$hours" 'BEGIN { exit !(h > 0 && h <= 48) }' ||
  { echo "soak.sh: HOURS must be a number above 0, at most 48 (see --help)" >&2; exit 1; }
build="$(cd "${2:-$src/build}" && pwd)"
load="$build/tools/load/zevodederi-load"
bot="$build/tools/directory/zevodederi-directory"
[ -x "$load" ] && [ -x "$bot" ] || { echo "soak.sh: build zevodederi-load and zevodederi-directory first" >&2; exit 1; }
hosts="${ZV_SOAK_HOSTS:-2000}"
lookups="${ZV_SOAK_LOOKUPS:-50}"
kill_every="${ZV_SOAK_KILL_EVERY:-600}"
seconds="$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')"
out="${ZV_SOAK_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/zevodederi/soak/$(date +%Y%m%d-%H%M%S)}"
mkdir -p "$out"
chmod 700 "$out"
cluster=""
load_pid=""
cleanup() {
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null || true
  [ -n "$cluster" ] && "$src/deploy/ejabberd/stop-cluster.sh" "$cluster" >/dev/null 2>&1 || true
}
trap cleanup EXIT

c_out="$(nice -n 5 "$src/deploy/ejabberd/start-cluster.sh" --nodes 2 --directory-bot "$bot" \
  --lookups-per-minute 100000)" || { echo "soak.sh: the cluster did not start" >&2; exit 3; }
cluster="$(sed -n 's/^CLUSTER_DIR=//p' <<<"$c_out")"
servers="$(sed -n 's/^CLUSTER_PORTS=//p' <<<"$c_out" | tr ',' '\n' | sed 's/^/127.0.0.1:/' | paste -sd,)"
"$src/deploy/ejabberd/add-accounts" "$cluster" soak $((hosts + 20)) $((seconds + 7200)) >"$cluster/accounts"
sleep 3
# Hosts ask for their ID again every minute and log every minute; one host a second leaves
# and a new one signs in; IDs live five minutes, so hosts also register anew all along.
nice -n 10 "$load" --servers "$servers" --sources 127.0.9.1,127.0.9.2 \
  --directory "$(sed -n 's/^CLUSTER_COMPONENT=//p' <<<"$c_out")" \
  --ca-file "$(sed -n 's/^CLUSTER_CA=//p' <<<"$c_out")" --accounts "$cluster/accounts" \
  --hosts "$hosts" --helpers 20 --seconds $((seconds + 30)) --connect-rate 200 --refresh 60 \
  --log-interval 60 --lookups-per-second "$lookups" --churn-per-second 1 \
  --output "$out/load.json" 2>"$out/load.err" &
load_pid=$!

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
pg_kb() { # the PostgreSQL server and its backends: proportional sizes, so that the shared
  # buffers every backend maps are counted once
  local t=0 p
  for p in "$(cat "$cluster/postgres/postgres.proc")" $(pgrep -P "$(cat "$cluster/postgres/postgres.proc")" || true); do
    t=$((t + $(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$t"
}
echo "seconds,node1,node2,bot1,bot2,postgres,load" >"$out/soak.csv"
start=$(date +%s)
next_kill=$((start + kill_every))
victim=1
kills=0
while kill -0 "$load_pid" 2>/dev/null; do
  now=$(date +%s)
  echo "$((now - start)),$(rss_kb "$(cat "$cluster/node1/ejabberd.pid" 2>/dev/null || echo 0)"),$(rss_kb "$(cat "$cluster/node2/ejabberd.pid" 2>/dev/null || echo 0)"),$(rss_kb "$(cat "$cluster/node1/bot.proc")"),$(rss_kb "$(cat "$cluster/node2/bot.proc")"),$(pg_kb),$(rss_kb "$load_pid")" >>"$out/soak.csv"
  if [ "$now" -ge "$next_kill" ] && [ $((now - start)) -lt $((seconds - 60)) ]; then
    echo "soak.sh: $((now - start)) s: killing node $victim" >&2
    "$src/deploy/ejabberd/node.sh" "$cluster" "$victim" kill
    sleep 5
    "$src/deploy/ejabberd/node.sh" "$cluster" "$victim" start || echo "soak.sh: node $victim did not start again" >&2
    kills=$((kills + 1))
    victim=$((3 - victim))
    next_kill=$((next_kill + kill_every))
  fi
  sleep 10
done
wait "$load_pid" || true
load_pid=""

value() { sed -n "s/^  \"$1\": \([-0-9.]*\),\{0,1\}$/\1/p" "$out/load.json" | head -n 1; }
lost="$(value lost_registrations)"
broken="$(value broken_codes)"
# Memory flat: the last tenth of the run against the tenth after the first kill. Hosts move
# to the node that stays up, so the two nodes are also given together.
flat="$(awk -F, -v total="$seconds" -v first="$kill_every" '
  NR == 1 { for (i = 2; i <= NF; i++) name[i] = $i; n = NF; next }
  $1 >= first && $1 < first + total / 10 { for (i = 2; i <= n; i++) { a[i] += $i }; ca++ }
  $1 >= total * 0.9 { for (i = 2; i <= n; i++) { b[i] += $i }; cb++ }
  END {
    for (i = 2; i <= n; i++) printf "%s %.0f -> %.0f MB; ", name[i], ca ? a[i] / ca / 1024 : 0, cb ? b[i] / cb / 1024 : 0
    printf "nodes together %.0f -> %.0f MB", ca ? (a[2] + a[3]) / ca / 1024 : 0, cb ? (b[2] + b[3]) / cb / 1024 : 0
  }' "$out/soak.csv")"

# The plot: RSS of each process over time.
awk -F, -v title="soak $(date +%F): 2-node ejabberd cluster, $hosts hosts, node killed every $kill_every s" '
  NR == 1 { for (i = 2; i <= NF; i++) name[i] = $i " (RSS)"; name[6] = "postgres (PSS)"; n = NF; next }
  { t[NR] = $1; for (i = 2; i <= n; i++) { v[NR, i] = $i / 1024; if ($i / 1024 > ymax) ymax = $i / 1024 }; if ($1 > tmax) tmax = $1; rows = NR }
  END {
    W = 900; H = 480; L = 70; R = 170; T = 40; B = 50
    if (ymax <= 0) ymax = 1; if (tmax <= 0) tmax = 1
    split("#1f77b4 #ff7f0e #2ca02c #d62728 #9467bd #8c564b", colour, " ")
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"12\">\n", W, H
    printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n<text x=\"%d\" y=\"22\" font-size=\"14\">%s</text>\n", W, H, L, title
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", L, H - B, W - R, H - B
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", L, T, L, H - B
    for (k = 0; k <= 4; k++) {
      y = H - B - k * (H - B - T) / 4
      printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%.0f MB</text>\n", L - 5, y + 4, ymax * k / 4
      printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%.0f min</text>\n", L + k * (W - L - R) / 4, H - B + 18, tmax * k / 4 / 60
    }
    for (i = 2; i <= n; i++) {
      printf "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"", colour[i - 1]
      for (r = 2; r <= rows; r++) printf "%.1f,%.1f ", L + t[r] / tmax * (W - L - R), H - B - v[r, i] / ymax * (H - B - T)
      printf "\"/>\n<text x=\"%d\" y=\"%d\" fill=\"%s\">%s</text>\n", W - R + 10, T + 18 * (i - 1), colour[i - 1], name[i]
    }
    printf "</svg>\n"
  }' "$out/soak.csv" >"$out/soak.svg"

{
  echo "soak of $hours h on $(nproc) cores: $hosts hosts, $lookups look-ups a second, churn 1 a second, $kills node kills"
  echo "lost registrations: ${lost:-?}"
  echo "broken codes: ${broken:-?}"
  echo "look-ups: $(value lookups) ($(value lookups_ok) found their host, $(value lookup_try_again) told to try again), p99 $(value lookup_p99_ms) ms"
  echo "registrations: $(value registrations), refreshes: $(value refreshes), sign-ins again after a node loss: $(value reconnects)"
  echo "memory: $flat"
  echo "plot: $out/soak.svg"
} | tee "$out/summary.txt"
[ "${lost:-1}" = 0 ] && [ "${broken:-1}" = 0 ] || exit 2
