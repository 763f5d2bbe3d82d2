#!/usr/bin/env bash
# Measures the detector against its budgets on this machine, with the peers
# in the same run where a budget names one (bench/README.md says what each
# figure means):
#   1. replay of BENCH_LINES (default 1,000,000) generated lines: lines per
#      CPU-second and peak memory of crackhost replay (at the default log
#      level and at level 4), of sshguard's parser (sshg-parser, matching
#      only) and of fail2ban-regex with its sshd filter on the same log;
#      BENCH_ROUNDS (default 3) paired rounds, each tool pinned to the CPU
#      BENCH_CPU (default 2), the median of the rounds;
#   2. the same replay of BENCH_LONG_LINES (default 10,000,000) lines, for
#      the CPU per line and the memory of a ten times longer log;
#   3. crackhost run following a login log (a private root) and, in a
#      private mount namespace with a journald of its own, the systemd
#      journal: idle from its start for IDLE_SECONDS (default 300), the time
#      from a failed password written to its warning written (PROBES probes,
#      default 40), and the share of one core at 500 and 5,000 lines a
#      second (LIVE_SECONDS each, default 20);
#   4. a flood of 20,000 to 150,000 lines a second into the login log for
#      FLOOD_SECONDS (default 10): how far behind the detector is, and the
#      share of one core it takes.
# The journal parts need root, unshare and systemd-journald; without them
# they are skipped with the reason. sshguard and fail2ban are peers, not
# dependencies: install them (apt-get install sshguard fail2ban) to measure
# against them. CRACKHOST=PATH measures that crackhost instead of this
# tree's (with this tree's generator and probe). The summary goes to
# standard output and to build-bench/budget-results.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-bench"
lines="${BENCH_LINES:-1000000}"
long_lines="${BENCH_LONG_LINES:-10000000}"
rounds="${BENCH_ROUNDS:-3}"
cpu="${BENCH_CPU:-2}"
live_seconds="${LIVE_SECONDS:-20}"
idle_seconds="${IDLE_SECONDS:-300}"
probes="${PROBES:-40}"
flood_seconds="${FLOOD_SECONDS:-10}"
results="$dir/budget-results.txt"
export TZ=UTC LC_ALL=C

if [ -z "${CRACK_BUDGET_JOURNAL:-}" ]; then
  # BENCH_SKIP_BUILD=1 takes build-bench as it is.
  if [ -z "${BENCH_SKIP_BUILD:-}" ]; then
    "$root/scripts/build.sh" "$dir" -DCRACK_BUILD_BENCH=ON -DCRACK_BUILD_TESTS=OFF
  fi
  : >"$results"
fi
bin="$dir/bench"
# CRACKHOST measures another build's crackhost with this tree's tools.
crackhost="${CRACKHOST:-$dir/tools/crackhost}"
work="$(mktemp -d /tmp/crackbudget.XXXXXX)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
say() { echo "$*" | tee -a "$results"; }
field() { grep -o "$1=[^ ]*" | head -n 1 | cut -d= -f2; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Nanoseconds of CPU that all threads of a process have used so far.
cpu_ns() {
  local sum=0 t ns
  for t in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$t" 2>/dev/null || continue
    sum=$((sum + ns))
  done
  echo "$sum"
}
share() { awk -v c="$1" -v t="$2" 'BEGIN { printf "%.4f", 100 * c / t }'; }

# crackhost run in the background (pid in $host_pid) with the given
# arguments, its output in $work/live.jsonl; waits for its start.
start_run() {
  rm -f "$work/live.jsonl" "$work/live.log"
  "$crackhost" run "$@" --output "$work/live.jsonl" --log "$work/live.log" 2>"$work/live.err" &
  host_pid=$!
  pids+=("$host_pid")
  for _ in $(seq 50); do [ -s "$work/live.err" ] && break; sleep 0.1; done
  sleep 1
}
stop_run() { kill -TERM "$host_pid"; wait "$host_pid" || true; }

# Idle share, the probes, and live shares, in that order, of one crackhost
# run following what the writer appends to (a file, or the journal); the
# rest of the arguments go to crackhost run.
live_figures() {
  local mode="$1"; shift
  local target=(--file "$work/live/var/log/auth.log")
  [ "$mode" = journal ] && target=(--journal)
  start_run "$@"
  local rate c0 t0 c1 t1
  sleep 2
  c0="$(cpu_ns "$host_pid")"; t0="$(date +%s%N)"
  sleep "$idle_seconds"
  c1="$(cpu_ns "$host_pid")"; t1="$(date +%s%N)"
  say "$mode idle for ${idle_seconds}s: $(share $((c1 - c0)) $((t1 - t0)))% of one core ($(((c1 - c0) / 1000)) µs)"
  "$bin/crack_live_probe" --output "$work/live.jsonl" "${target[@]}" --probes "$probes" >"$work/probe.txt" || true
  say "$mode line written to warning written: $(cat "$work/probe.txt")"
  for rate in 500 5000; do
    c0="$(cpu_ns "$host_pid")"; t0="$(date +%s%N)"
    "$bin/crack_live_probe" --output "$work/live.jsonl" "${target[@]}" --probes 1 --gap-ms 1000 1000 \
      --rate "$rate" --seconds "$live_seconds" >"$work/probe.txt" || true
    c1="$(cpu_ns "$host_pid")"; t1="$(date +%s%N)"
    say "$mode live at $rate lines a second: $(share $((c1 - c0)) $((t1 - t0)))% of one core"
  done
  stop_run
}

if [ -n "${CRACK_BUDGET_JOURNAL:-}" ]; then
  # Inside the private mount namespace: a journald of our own, no syslog
  # daemon, nothing of the machine's logs.
  # No rate limit: the floods of the live figures are sshd's entries too.
  printf '[Journal]\nRateLimitBurst=0\nStorage=volatile\n' >"$work/journald.conf"
  mount --bind "$work/journald.conf" /etc/systemd/journald.conf
  mount -t tmpfs -o mode=755 tmpfs /run
  mkdir -p /run/systemd/journal /run/log/journal
  mount -t tmpfs -o mode=755 tmpfs /var/log
  # Both of journald's directories, as on a host that keeps its journal (it
  # writes to /run here): a reader watches both for files to come and go.
  mkdir -p /var/log/journal
  journald=""
  for candidate in /lib/systemd/systemd-journald /usr/lib/systemd/systemd-journald; do
    [ -x "$candidate" ] && journald=$candidate && break
  done
  "$journald" >"$work/journald.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.1; done
  logger --journald <<<"MESSAGE=crack-budget-start"
  sleep 1
  live_figures journal --state-dir "$work/state"
  exit 0
fi

say "== $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $(uname -r); pinned to CPU $cpu"
"$bin/crack_gen_authlog" "$lines" >"$work/auth.log"
say "generated $lines lines, $(wc -c <"$work/auth.log") bytes"

# One tool on the log, pinned: "cpu_s=... peak_rss_kib=..."
measure() {
  taskset -c "$cpu" "$bin/crack_run_measured" "$@" 2>&1 >/dev/null | tail -n 1
}
replay_round() {
  local log="$1" out
  out="$(measure "$crackhost" replay --output /dev/null --log /dev/null "$log")"
  echo "crackhost $out"
  out="$(measure "$crackhost" replay --log-level 4 --output /dev/null --log /dev/null "$log")"
  echo "crackhost-level4 $out"
  if [ -x /usr/libexec/sshguard/sshg-parser ]; then
    out="$(measure sh -c "/usr/libexec/sshguard/sshg-parser <'$log' >/dev/null")"
    echo "sshguard $out"
  fi
  if command -v fail2ban-regex >/dev/null && [ "${BENCH_FAIL2BAN:-1}" = 1 ]; then
    out="$(measure fail2ban-regex "$log" /etc/fail2ban/filter.d/sshd.conf)"
    echo "fail2ban $out"
  fi
}
say "== replay of $lines lines, $rounds paired rounds (median)"
for round in $(seq "$rounds"); do replay_round "$work/auth.log" >>"$work/rounds.txt"; done
for tool in crackhost crackhost-level4 sshguard fail2ban; do
  grep -q "^$tool " "$work/rounds.txt" || continue
  cpu_s="$(grep "^$tool " "$work/rounds.txt" | field cpu_s | median)"
  rss="$(grep "^$tool " "$work/rounds.txt" | field peak_rss_kib | median)"
  rate="$(awk -v n="$lines" -v c="$cpu_s" 'BEGIN { printf "%.0f", n / c }')"
  echo "$tool $rate" >>"$work/rates.txt"
  say "$tool: $rate lines per CPU-second ($cpu_s CPU-seconds), peak $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
done
ours="$(awk '$1 == "crackhost" { print $2 }' "$work/rates.txt")"
for peer in sshguard fail2ban; do
  theirs="$(awk -v p="$peer" '$1 == p { print $2 }' "$work/rates.txt")"
  [ -n "$theirs" ] && say "crackhost / $peer: $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
done

if [ "$long_lines" -gt 0 ]; then
  say "== replay of $long_lines lines"
  "$bin/crack_gen_authlog" "$long_lines" >"$work/long.log"
  out="$(measure "$crackhost" replay --output /dev/null --log /dev/null "$work/long.log")"
  cpu_s="$(echo "$out" | field cpu_s)"
  say "crackhost: $(awk -v n="$long_lines" -v c="$cpu_s" 'BEGIN { printf "%.0f", n / c }') lines per CPU-second ($cpu_s CPU-seconds), peak $(awk -v k="$(echo "$out" | field peak_rss_kib)" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
  rm -f "$work/long.log"
fi

say "== crackhost run following a login log"
mkdir -p "$work/live/var/log"
: >"$work/live/var/log/auth.log"
live_figures file --root "$work/live"

say "== a flood into the login log, ${flood_seconds}s each"
for rate in 20000 50000 100000 150000; do
  rm -rf "$work/live" && mkdir -p "$work/live/var/log" && : >"$work/live/var/log/auth.log"
  start_run --root "$work/live"
  c0="$(cpu_ns "$host_pid")"; t0="$(date +%s%N)"
  "$bin/crack_live_probe" --output "$work/live.jsonl" --file "$work/live/var/log/auth.log" \
    --probes 5 --gap-ms 900 1100 --rate "$rate" --seconds "$flood_seconds" >"$work/probe.txt" || true
  c1="$(cpu_ns "$host_pid")"; t1="$(date +%s%N)"
  say "flood of $rate lines a second: $(share $((c1 - c0)) $((t1 - t0)))% of one core; behind by (probe times): $(cat "$work/probe.txt")"
  stop_run
done

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  say "== journal: skipped (needs root and unshare for a private journald)"
elif ! [ -x /lib/systemd/systemd-journald ] && ! [ -x /usr/lib/systemd/systemd-journald ]; then
  say "== journal: skipped (no systemd-journald)"
else
  say "== crackhost run following the systemd journal (a journald of its own)"
  CRACK_BUDGET_JOURNAL=1 CRACKHOST="$crackhost" unshare --mount --propagation private \
    bash "$0" || say "journal: the run in the private namespace failed"
fi
say "== results in $results"
