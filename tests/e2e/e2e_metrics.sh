#!/usr/bin/env bash
# End-to-end test: a real Prometheus server scrapes `crackhost run --metrics`
# every second, and its query API sees the warnings and attempts of the
# sshd lines that a writer appends to the login log under --root. Both
# listen on 127.0.0.1 in a network namespace of the test's own (and a
# private mount namespace), so nothing else reaches them.
#
#   e2e_metrics.sh CRACKHOST
#
# Needs root. Exits 77 (skipped) with the reason when it cannot run here;
# under CI a missing tool is a failure instead. Every process it starts is
# stopped on exit.
set -uo pipefail

readonly crackhost="${1:?usage: e2e_metrics.sh CRACKHOST}"
readonly metrics_port=9184
readonly prometheus_port=9090
readonly attacker=192.0.2.7
readonly sprayer=192.0.2.8
readonly private_network=1
source "$(dirname "$0")/e2e_lib.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root (private mount and network namespaces); CI runs it as root"
need_tools prometheus promtool curl ip
[ -x "$crackhost" ] || { echo "FAIL: no crackhost at $crackhost"; exit 1; }
enter_private_namespace "$@"

dump_more() {
  echo "--- prometheus"
  tail -n 20 "$work/prometheus.out" 2>/dev/null
  echo "--- /metrics"
  curl -s "http://127.0.0.1:$metrics_port/metrics" | grep '^crackhost_' | grep -v ' 0$'
}

# The value of the one series an instant query of Prometheus returns, or
# empty when it returns none.
query() {
  curl -s --max-time 5 --data-urlencode "query=$1" "http://127.0.0.1:$prometheus_port/api/v1/query" |
    sed -nE 's/.*"result":\[\{"metric":\{[^}]*\},"value":\[[^,]*,"([^"]*)"\]\}\].*/\1/p'
}
query_is() { [ "$(query "$1")" = "$2" ]; }

trap cleanup EXIT
trap 'exit 1' INT TERM
make_private_filesystem
root="$work/root"
mkdir -p "$root/var/log"
: >"$root/var/log/auth.log"

# A hook that does nothing, for the hook's runs.
printf '#!/bin/sh\ncat >/dev/null\n' >"$work/hook"
chmod 755 "$work/hook"
"$crackhost" run --root "$root" --set login_report_period=1 --metrics "127.0.0.1:$metrics_port" \
  --on-warning "$work/hook" \
  --output "$work/out.jsonl" --log-level 4 --log "$work/crackhost.log" 2>"$work/crackhost.err" &
crackhost_pid=$!
wait_for 15 grep -qsF "file /var/log/auth.log start pos:" "$work/crackhost.log" ||
  fail "crackhost did not start monitoring the login log"
grep -qF "metrics at http://127.0.0.1:$metrics_port/metrics" "$work/crackhost.err" ||
  fail "crackhost does not say where it serves its metrics"
curl -s "http://127.0.0.1:$metrics_port/metrics" >"$work/first.txt" || fail "no answer at /metrics"
promtool check metrics <"$work/first.txt" || fail "promtool rejects the metrics"

cat >"$work/prometheus.yml" <<EOC
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: crackhost
    static_configs:
      - targets: ['127.0.0.1:$metrics_port']
EOC
promtool check config "$work/prometheus.yml" >/dev/null || fail "promtool rejects the configuration"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.out" 2>&1 &
extra_pids+=($!)
wait_for 30 curl -sf "http://127.0.0.1:$prometheus_port/-/ready" -o /dev/null ||
  fail "prometheus did not become ready"
wait_for 30 query_is 'up{job="crackhost"}' 1 || fail "prometheus does not scrape crackhost"
say "prometheus scrapes crackhost"

# The writer: seven failures of root from one address, one of an unknown
# user from another, stamped now.
stamp() { date '+%b %e %H:%M:%S'; }
{
  for i in 1 2 3 4 5 6 7; do
    echo "$(stamp) web1 sshd[$((4000 + i))]: Failed password for root from $attacker port $((40000 + i)) ssh2"
  done
  echo "$(stamp) web1 sshd[4100]: Failed password for invalid user oracle from $sprayer port 41000 ssh2"
} >>"$root/var/log/auth.log"

wait_for 30 query_is 'crackhost_warnings_total{type="SSHCRACK"}' 2 ||
  fail "the query does not see SSHCRACK at 1 and 6 (got $(query 'crackhost_warnings_total{type="SSHCRACK"}'))"
wait_for 10 query_is 'crackhost_warnings_total{type="SSHINVALIDCRACK"}' 1 ||
  fail "the query does not see one SSHINVALIDCRACK"
query_is 'sum(crackhost_warnings_total)' 3 || fail "warnings other than the three made"
say "the query sees the warnings"
# The attempts, from the module's attempt feed.
wait_for 10 query_is 'crackhost_attempts_total{result="failed",user_kind="root"}' 7 ||
  fail "the query does not see 7 failed attempts of root"
query_is 'crackhost_attempts_total{result="invalid_user",user_kind="other"}' 1 ||
  fail "the query does not see 1 attempt of an invalid user"
query_is 'sum(crackhost_attempts_total)' 8 || fail "attempts other than the eight made"
say "the query sees the attempts"
[ -n "$(query 'crackhost_lag_seconds')" ] || fail "no crackhost_lag_seconds series"
query_is 'count(crackhost_lines_read_total)' 2 || fail "crackhost_lines_read_total is not by source"
# Three warnings, of two addresses: the hook runs for each address at least,
# a waiting count 1 replaced by the same address's count 6.
hook_ran() { local n; n=$(query 'crackhost_hook_runs_total'); [ "$n" = 2 ] || [ "$n" = 3 ]; }
wait_for 10 hook_ran ||
  fail "the query does not see the hook's runs (got $(query crackhost_hook_runs_total))"
curl -s "http://127.0.0.1:$metrics_port/metrics" >"$work/last.txt"
grep -qE "$attacker|$sprayer|oracle" "$work/last.txt" && fail "an address or user became a label"
promtool check metrics <"$work/last.txt" || fail "promtool rejects the metrics"

stop_crackhost
say "PASS"
