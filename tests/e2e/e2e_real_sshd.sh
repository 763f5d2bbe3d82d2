#!/usr/bin/env bash
# End-to-end test: a real rsyslogd and a real sshd on 127.0.0.1, both its
# own in a private mount namespace, real ssh logins with sshpass, and the
# messages that `crackhost run` prints for them.
#
#   e2e_real_sshd.sh CRACKHOST [classic|rfc3339]
#
# classic: rsyslogd writes the auth log with traditional time stamps;
# rfc3339: with rsyslog's default RFC 3339 file format. Either way
# event_time is a classic stamp.
#
# Needs root (a private mount namespace, a user, sshd and rsyslogd).
# Exits 77 (skipped) with the reason when it cannot run here; under CI a
# missing tool is a failure instead. Every process it starts is stopped and
# the user removed on exit.
set -uo pipefail

readonly crackhost="${1:?usage: e2e_real_sshd.sh CRACKHOST [classic|rfc3339]}"
readonly stamps="${2:-classic}"
readonly auth_log=/var/log/auth.log
readonly invalid_user=nosuchcrackuser
source "$(dirname "$0")/e2e_lib.sh"

case "$stamps" in
  classic) template=RSYSLOG_TraditionalFileFormat ;;
  rfc3339) template=RSYSLOG_FileFormat ;;
  *) echo "FAIL: unknown stamp kind $stamps (want classic or rfc3339)"; exit 1 ;;
esac
[ "$(id -u)" -eq 0 ] || skip "needs root (a private mount namespace, a user, sshd and rsyslogd); CI runs it as root"
need_tools sshd rsyslogd sshpass ssh ssh-keygen useradd chpasswd userdel logger
[ -x "$crackhost" ] || { echo "FAIL: no crackhost at $crackhost"; exit 1; }
enter_private_namespace "$@"

dump_more() { [ -f "$auth_log" ] && { echo "--- $auth_log"; tail -n 40 "$auth_log"; }; }
accepted_seen() { grep -qF "Accepted password for $user from $client_ip" "$auth_log"; }

trap cleanup EXIT
trap 'exit 1' INT TERM
make_private_filesystem

start_rsyslogd "$template"
head_line=$(grep -F "$marker" "$auth_log" | head -n 1)
if [ "$stamps" = rfc3339 ]; then
  [[ "$head_line" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T ]] || fail "not an RFC 3339 line: $head_line"
else
  [[ "$head_line" =~ ^[A-Z][a-z]{2}\ [\ 0-9][0-9]\  ]] || fail "not a traditional line: $head_line"
fi
say "rsyslogd writes $stamps stamps to $auth_log"

make_user
start_sshd
start_crackhost
wait_for 15 grep -qF "file $auth_log start pos:" "$work/crackhost.log" ||
  fail "crackhost did not start monitoring $auth_log"
say "crackhost ($crackhost_pid) monitors $auth_log"

login_scenario
crackhost_err | grep -cxE "crackhost: following the login log file $auth_log: (/usr/sbin/)?rsyslogd \(pid [0-9]+\) writes $auth_log" >/dev/null &&
  [ "$(crackhost_err | wc -l)" -eq 1 ] ||
  fail "crackhost's standard error is not the one line on the files: $(head -n 3 "$work/crackhost.err")"
grep -qF "$journal_followed" "$work/crackhost.log" &&
  fail "the journal was read beside the files"
expect_classic_event_times
expect_record_pids_in $(sed -nE 's/.* sshd\[([0-9]+)\]: .*/\1/p' "$auth_log" | sort -u)
# With RFC 3339 stamps, every event_time is the local-time stamp of one of
# sshd's login lines, converted.
if [ "$stamps" = rfc3339 ]; then
  written=$(grep -E 'sshd(-session)?\[[0-9]+\]: (Failed|Accepted) password' "$auth_log" |
    while read -r iso _; do LC_ALL=C date -d "$iso" '+%b %e %H:%M:%S'; done | sort -u)
  while IFS= read -r stamp; do
    grep -qxF "$stamp" <<<"$written" || fail "event_time $stamp is no converted stamp of a login line"
  done < <(sed -nE 's/.*"event_time":"([^"]*)".*/\1/p' "$work/out.jsonl" | sort -u)
fi

say "messages:"
cat "$work/out.jsonl"
echo "PASS: e2e_real_sshd ($stamps)"
