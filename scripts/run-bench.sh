#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them all on this machine:
#   1. the Google Benchmark micro-benchmarks (time per item);
#   2. the per-line file-call floor (open, position, read, close per line);
#   3. crackhost replay over BENCH_LINES (default 1,000,000) generated lines:
#      lines per CPU-second and peak memory, output kept in files and, for
#      comparison, thrown away; the best of BENCH_ROUNDS (default 3) runs;
#   4. crackhost run on a private root whose auth.log grows at each rate of
#      LIVE_RATES (default 500 and 5,000 lines a second), then stays still:
#      the share of one core it takes (LIVE_SECONDS each, default 20);
#   5. the memory of 1,000,000 and of 5,000,000 distinct failing addresses,
#      a replay of 1,000,000 failures from as many addresses, the heap
#      allocations per line, and the memory of 100,000 sshd connections that
#      never end;
#   6. one sshd message read from the systemd journal against one login log
#      line, read alone and all the way to counting;
#   7. as root: how long after its line an address is in the firewall's set
#      (crackhost run --ban, in a network namespace of its own), median and
#      maximum of BAN_LINES (default 500) lines.
# The summary goes to standard output and to build-bench/bench-results.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-bench"
lines="${BENCH_LINES:-1000000}"
live_seconds="${LIVE_SECONDS:-20}"
live_rates="${LIVE_RATES:-500 5000}"
rounds="${BENCH_ROUNDS:-3}"
"$root/scripts/build.sh" "$dir" -DCRACK_BUILD_BENCH=ON -DCRACK_BUILD_TESTS=OFF
export TZ=UTC LC_ALL=C
bin="$dir/bench"
crackhost="$dir/tools/crackhost"
work="$(mktemp -d /tmp/crackbench-run.XXXXXX)"
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
results="$dir/bench-results.txt"
: >"$results"
say() { echo "$*" | tee -a "$results"; }

# Nanoseconds of CPU all threads of a process have used so far.
cpu_ns() {
  local sum=0 t
  for t in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$t" 2>/dev/null || continue
    sum=$((sum + ns))
  done
  echo "$sum"
}
# A value from a "key=value" line.
field() { grep -o "$1=[^ ]*" | head -n 1 | cut -d= -f2; }

say "== $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $(uname -r)"
"$bin/crack_gen_authlog" "$lines" >"$work/auth.log"
say "generated $lines lines, $(wc -c <"$work/auth.log") bytes"

say "== micro-benchmarks (median of 5 repetitions)"
"$bin/crack_micro_bench" --benchmark_min_time=0.3 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(BM_.*_median|-|Benchmark)' | tee -a "$results"

say "== per-line file-call floor"
"$bin/crack_floor_bench" "$work/auth.log" | tee -a "$results"
floor="$(grep 'pread' "$results" | field lines_per_cpu_s)"

say "== crackhost replay of $lines lines (best of $rounds runs)"
# Runs one replay BENCH_ROUNDS times and prints the measurement of the run
# that took the least CPU, the one least disturbed by the rest of the machine.
best_replay() {
  local best="" round m
  for round in $(seq "$rounds"); do
    rm -f "$work/messages.jsonl" "$work/crackhost.log"  # crackhost appends to them
    "$bin/crack_run_measured" "$crackhost" replay --log-level 4 "$@" 2>"$work/replay.time"
    m="$(tail -n 1 "$work/replay.time")"
    if [ -z "$best" ] || awk -v a="$(echo "$m" | field cpu_s)" -v b="$(echo "$best" | field cpu_s)" \
        'BEGIN { exit !(a < b) }'; then best="$m"; fi
  done
  echo "$best"
}
m="$(best_replay --output "$work/messages.jsonl" --log "$work/crackhost.log" "$work/auth.log")"
cpu="$(echo "$m" | field cpu_s)"
rate="$(awk -v n="$lines" -v c="$cpu" 'BEGIN { printf "%.0f", n / c }')"
say "replay (output and log to files): $m"
say "replay: $rate lines per CPU-second; $(wc -l <"$work/messages.jsonl") messages, $(wc -l <"$work/crackhost.log") log lines"
say "replay: $(awk -v r="$rate" -v f="$floor" 'BEGIN { printf "%.2f", r / f }') of the file-call floor ($floor lines per CPU-second)"
rm -f "$work/messages.jsonl" "$work/crackhost.log"
m="$(best_replay --output /dev/null --log /dev/null "$work/auth.log")"
say "replay (output and log thrown away): $m, $(awk -v n="$lines" -v c="$(echo "$m" | field cpu_s)" 'BEGIN { printf "%.0f", n / c }') lines per CPU-second"

say "== crackhost run: live at ${live_rates// /, } lines a second, then idle, ${live_seconds}s each"
for rate in $live_rates; do
  rm -rf "$work/live"
  mkdir -p "$work/live/var/log"
  : >"$work/live/var/log/auth.log"
  "$crackhost" run --root "$work/live" --log-level 4 --output "$work/live.jsonl" --log "$work/live.log" &
  host_pid=$!
  sleep 2
  clk_start="$(cpu_ns "$host_pid")"; t_start="$(date +%s%N)"
  "$bin/crack_gen_authlog" --rate "$rate" --seconds "$live_seconds" --append "$work/live/var/log/auth.log"
  sleep 1  # the last batch is taken within a tick or two
  clk_end="$(cpu_ns "$host_pid")"; t_end="$(date +%s%N)"
  say "live: $(awk -v c=$((clk_end - clk_start)) -v t=$((t_end - t_start)) 'BEGIN { printf "%.3f", 100 * c / t }')% of one core at $rate lines a second ($(wc -l <"$work/live/var/log/auth.log") lines, $(wc -l <"$work/live.jsonl") messages)"
  if [ "$rate" = "${live_rates##* }" ]; then
    clk_start="$(cpu_ns "$host_pid")"; t_start="$(date +%s%N)"
    sleep "$live_seconds"
    clk_end="$(cpu_ns "$host_pid")"; t_end="$(date +%s%N)"
    say "idle: $(awk -v c=$((clk_end - clk_start)) -v t=$((t_end - t_start)) 'BEGIN { printf "%.4f", 100 * c / t }')% of one core"
  fi
  kill -TERM "$host_pid"; wait "$host_pid" || true; host_pid=""
  rm -f "$work/live.jsonl" "$work/live.log"
done

say "== memory: 1,000,000 and 5,000,000 distinct failing addresses"
"$bin/crack_memory_bench" 1000000 10000 | tee -a "$results"
"$bin/crack_memory_bench" 5000000 10000 | tee -a "$results"
say "== crackhost replay of 1,000,000 failures, each from an address of its own (best of $rounds runs)"
"$bin/crack_memory_bench" log 1000000 "$work/distinct.log"
say "replay (distinct addresses, output and log thrown away): $(best_replay --output /dev/null --log /dev/null "$work/distinct.log")"
rm -f "$work/distinct.log"
say "== heap allocations per line in the steady state"
"$bin/crack_memory_bench" allocations 200000 | tee -a "$results"
say "== memory: 100,000 sshd connections that never end"
"$bin/crack_memory_bench" connections 100000 | tee -a "$results"
say "== one sshd message from the systemd journal against one login log line (median of 5)"
"$bin/crack_journal_bench" --benchmark_min_time=0.3 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(BM_.*_median|-|Benchmark)' | tee -a "$results"

say "== ban latency: line written to address in the nftables set"
"$bin/crack_ban_latency" "$crackhost" "${BAN_LINES:-500}" | tee -a "$results" || true

say "== results in $results"
