#!/usr/bin/env bash
# The cost of the preview service while nothing changes, and its memory under many clients:
#   bench/idle_cost.sh --history DIR [--data DIR] [--preview PATH] [--seconds 60] [--clients 2]
#                      [--load-clients 8] [--load-seconds 30]
# Starts vantle-preview with the default sources pointed at a history made by generate_history
# (over a data directory of its own, or over `--data`, kept between runs so that a second run
# does not index again) and waits until the history is indexed and the monitor has settled. It
# then prints the service's CPU time over `--seconds` with no client, the CPU time of its monitor
# thread per cycle, the time of one snapshot request at rest, the CPU time with `--clients`
# clients asking for the snapshot every 3 seconds as the front-end does, and the resident memory
# after `--load-clients` clients asked for snapshots, session details and exports at once for
# `--load-seconds`. CPU times come from /proc, so other work on the machine does not count.
set -euo pipefail

history=""
data=""
preview="$(dirname "$0")/../build/bin/vantle-preview"
seconds=60
clients=2
load_clients=8
load_seconds=30

while [[ $# -gt 0 ]]; do
  case "$1" in
    --history) history="$2" ;;
    --data) data="$2" ;;
    --preview) preview="$2" ;;
    --seconds) seconds="$2" ;;
    --clients) clients="$2" ;;
    --load-clients) load_clients="$2" ;;
    --load-seconds) load_seconds="$2" ;;
    *) echo "usage: $0 --history DIR [--data DIR] [--preview PATH] [--seconds N]" \
         "[--clients N] [--load-clients N] [--load-seconds N]" >&2; exit 2 ;;
  esac
  shift 2
done
[[ -d "$history" ]] || { echo "idle_cost: --history must name a generated history" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vantle-idle-XXXXXX")"
[[ -n "$data" ]] || data="$work/data"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" CLAUDE_CONFIG_DIR="$history/claude" CODEX_HOME="$history/codex"
unset VANTLE_DATA_DIR
mkfifo "$work/out"
"$preview" --data-dir "$data" --port 0 >"$work/out" 2>"$work/err" &
service=$!
pids+=("$service")
exec 3<"$work/out"
read -r first <&3
port="${first##*:}"
port="${port%/}"
url="http://127.0.0.1:$port/api/dispatch"
cat <&3 >/dev/null &
pids+=("$!")

request() {
  curl -sf -H 'Content-Type: application/json' -d "$1" "$url"
}
snapshot() { request '{"command":"snapshot","args":{"filter":{}},"demo":false}'; }

# Busy ticks (user + system) of the service, or of its thread named `$1`.
ticks() {
  if [[ $# -eq 0 ]]; then
    awk '{print $14 + $15}' "/proc/$service/stat"
    return
  fi
  local total=0 task
  for task in /proc/"$service"/task/*; do
    if [[ "$(cat "$task/comm" 2>/dev/null)" == "$1" ]]; then
      total=$((total + $(awk '{print $14 + $15}' "$task/stat")))
    fi
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN {printf "%.2f", 100 * t / hz / s}'; }
millis() { awk -v t="$1" -v hz="$hz" 'BEGIN {printf "%.1f", 1000 * t / hz}'; }
memory() {
  awk '/^(VmRSS|VmHWM|RssAnon|RssFile)/ {printf "%s %d MB  ", $1, $2 / 1024}' "/proc/$service/status"
}

started=$SECONDS
previous=""
while true; do
  document="$(snapshot)" || { echo "idle_cost: snapshot failed" >&2; exit 1; }
  totals="$(jq -c '.totals' <<<"$document")"
  busy="$(jq '[.sources[] | select(.status == "indexing" or .status == "pending")] | length' \
    <<<"$document")"
  if [[ "$busy" == 0 && "$totals" == "$previous" && "$(jq '.sources | length' <<<"$document")" != 0 ]]; then
    break
  fi
  previous="$totals"
  sleep 1
done
echo "indexed        $(jq '.totals.events' <<<"$document") events, $((SECONDS - started)) s"
sleep 10

cycles_start=$(ticks vantle-indexer)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
cycles_end=$(ticks vantle-indexer)
cycles=$((seconds / 3))
echo "idle           $(percent $((after - before)) "$seconds") % of a core over $seconds s" \
  "($(millis $((after - before))) ms CPU)"
echo "monitor        $(millis $(((cycles_end - cycles_start) / cycles))) ms CPU per cycle" \
  "(about $cycles cycles)"

times=()
for _ in 1 2 3 4 5; do
  times+=("$(curl -sf -o /dev/null -w '%{time_total}' -H 'Content-Type: application/json' \
    -d '{"command":"snapshot","args":{"filter":{}},"demo":false}' "$url")")
done
echo "snapshot       $(printf '%s\n' "${times[@]}" | sort -n | awk 'NR == 3 {printf "%.1f", 1000 * $1}') ms" \
  "at rest over HTTP (median of 5)"

pollers=()
for _ in $(seq "$clients"); do
  (while true; do snapshot >/dev/null || true; sleep 3; done) &
  pollers+=("$!")
  pids+=("$!")
done
before=$(ticks)
sleep "$seconds"
after=$(ticks)
for pid in "${pollers[@]}"; do kill "$pid" 2>/dev/null || true; done
echo "$clients clients      $(percent $((after - before)) "$seconds") % of a core over $seconds s"

session="$(jq -r '.sessions[0].id' <<<"$document")"
echo "memory before  $(memory)"
loaders=()
for _ in $(seq "$load_clients"); do
  (end=$((SECONDS + load_seconds))
   while [[ $SECONDS -lt $end ]]; do
     snapshot >/dev/null || true
     request "{\"command\":\"session\",\"args\":{\"id\":\"$session\",\"filter\":{}},\"demo\":false}" \
       >/dev/null || true
     request '{"command":"export","args":{"format":"csv","filter":{"period":"30"}},"demo":false}' \
       >/dev/null || true
   done) &
  loaders+=("$!")
  pids+=("$!")
done
for pid in "${loaders[@]}"; do wait "$pid" || true; done
echo "memory after   $(memory)($load_clients clients, $load_seconds s)"
sleep 10
echo "memory later   $(memory)"
