#!/usr/bin/env bash
# End-to-end test: a real systemd-journald and a real sshd on 127.0.0.1, in
# a private mount namespace with no syslog daemon, real ssh logins with
# sshpass, and the messages that `crackhost run` prints while it follows
# the journal. The journal is rotated and its archive vacuumed in the middle
# of the run; nothing is lost or counted twice.
#
#   e2e_journal.sh CRACKHOST
#
# Needs root. Exits 77 (skipped) with the reason when it cannot run here;
# under CI a missing tool is a failure instead. Every process it starts is
# stopped and the user removed on exit.
set -uo pipefail

readonly crackhost="${1:?usage: e2e_journal.sh CRACKHOST}"
readonly invalid_user=nosuchcrackuser
source "$(dirname "$0")/e2e_lib.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root (a private mount namespace, a user, sshd and journald); CI runs it as root"
find_journald
need_tools sshd sshpass ssh ssh-keygen useradd chpasswd userdel logger journalctl \
  "${journald:-systemd-journald}"
[ -x "$crackhost" ] || { echo "FAIL: no crackhost at $crackhost"; exit 1; }
enter_private_namespace "$@"

journal_dir() { echo "/run/log/journal/$(cat /etc/machine-id)"; }
dump_more() {
  echo "--- journal (sshd)"
  journalctl --no-pager -o short-iso-precise _COMM=sshd 2>&1 | tail -n 40
  ls -l "$(journal_dir)" 2>&1
}
accepted_seen() {
  journalctl --no-pager -o cat _COMM=sshd | grep -cF "Accepted password for $user from $client_ip" >/dev/null
}
# The process ids of sshd's entries in the journal now.
sshd_pids() { journalctl --no-pager -o export _COMM=sshd | sed -n 's/^_PID=//p' | sort -u; }
archives() { ls "$(journal_dir)" 2>/dev/null | grep -c '^system@'; }

trap cleanup EXIT
trap 'exit 1' INT TERM
make_private_filesystem

# journald keeps the journal in our /run/log/journal (there is no
# /var/log/journal in our /var/log) and takes /dev/log.
start_journald
pgrep -x rsyslogd >/dev/null && say "(an rsyslogd runs elsewhere on this machine; it does not see our /dev/log)"
say "journald ($journald_pid) keeps the journal in $(journal_dir)"

make_user
start_sshd
start_crackhost
wait_for 15 grep -qF "$journal_followed" "$work/crackhost.log" ||
  fail "crackhost does not read the journal"
say "crackhost ($crackhost_pid) follows the journal"

pids_before=""
rotate_and_vacuum() {
  pids_before=$(sshd_pids)
  kill -USR2 "$journald_pid"
  wait_for 15 bash -c "[ \"\$(ls '$(journal_dir)' | grep -c '^system@')\" -ge 1 ]" ||
    fail "journald did not rotate"
  # The archive holds every entry read so far, the one under the cursor too.
  journalctl --vacuum-files=1 >/dev/null 2>&1
  [ "$(archives)" -eq 0 ] || fail "the archive was not vacuumed"
  say "journal rotated and its archive vacuumed"
}
login_scenario rotate_and_vacuum
[ "$(crackhost_err)" = "crackhost: $journal_followed" ] ||
  fail "crackhost's standard error is not the one line on the journal: $(head -n 3 "$work/crackhost.err")"
[ "$(grep -c " L2 .*$journal_followed" "$work/crackhost.log")" -eq 1 ] ||
  fail "the journal's taking over is not logged once at level 2"
expect_classic_event_times
# shellcheck disable=SC2046
expect_record_pids_in $pids_before $(sshd_pids)
grep -F '"type":"T_MSG_LOGIN_INFO"' "$work/out.jsonl" | grep -cF '"pid":"N/A"' >/dev/null &&
  fail "a login record without sshd's pid"

say "messages:"
cat "$work/out.jsonl"
echo "PASS: e2e_journal"
