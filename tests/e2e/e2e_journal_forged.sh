#!/usr/bin/env bash
# End-to-end test: a local user forges sshd's entries in a real
# systemd-journald, in a private mount namespace with no syslog daemon. An
# unprivileged user (nobody, through setpriv) writes "Failed password"
# entries with SYSLOG_IDENTIFIER=sshd through `logger --journald`, and
# writes one with the tag sshd through /dev/log; none is sshd, as the
# journal's trusted fields (_COMM, _UID) say. crackhost run, following the
# journal with a warning hook, warns about none of them and runs no hook for
# them, while a real sshd's failed login in the same journal is warned about
# and runs the hook.
#
#   e2e_journal_forged.sh CRACKHOST
#
# Needs root. Exits 77 (skipped) with the reason when it cannot run here;
# under CI a missing tool is a failure instead. Every process it starts is
# stopped and the user removed on exit.
set -uo pipefail

readonly crackhost="${1:?usage: e2e_journal_forged.sh CRACKHOST}"
readonly forged_ip=203.0.113.66
source "$(dirname "$0")/e2e_lib.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root (a private mount namespace, a user, sshd and journald); CI runs it as root"
find_journald
need_tools sshd sshpass ssh ssh-keygen useradd chpasswd userdel logger setpriv journalctl \
  "${journald:-systemd-journald}"
[ -x "$crackhost" ] || { echo "FAIL: no crackhost at $crackhost"; exit 1; }
logger --help 2>&1 | grep -c -- '--journald' >/dev/null || skip "this logger has no --journald"
enter_private_namespace "$@"

dump_more() {
  echo "--- journal (the forged entries and sshd's)"
  journalctl --no-pager -o export SYSLOG_IDENTIFIER=sshd 2>&1 |
    grep -E '^(MESSAGE|_COMM|_UID|_TRANSPORT)=' | tail -n 40
  [ -f "$work/hook.log" ] && { echo "--- hook runs"; cat "$work/hook.log"; }
}

trap cleanup EXIT
trap 'exit 1' INT TERM
make_private_filesystem
start_journald
say "journald ($journald_pid) keeps the journal"
make_user
start_sshd

# The hook writes the address of every warning it is run for.
cat >"$work/hook" <<EOF
#!/bin/sh
echo "\$CRACK_WARN_TYPE \$CRACK_IP" >>"$work/hook.log"
EOF
chmod 755 "$work/hook"
start_crackhost --on-warning "$work/hook"
wait_for 15 grep -qF "$journal_followed" "$work/crackhost.log" ||
  fail "crackhost does not read the journal"
say "crackhost ($crackhost_pid) follows the journal"

# Seven failures of root, forged by nobody as journal entries of sshd's name.
for i in $(seq 7); do
  printf 'SYSLOG_IDENTIFIER=sshd\nSYSLOG_PID=4242\nMESSAGE=Failed password for root from %s port %d ssh2\n' \
    "$forged_ip" $((40000 + i)) |
    setpriv --reuid=65534 --regid=65534 --clear-groups logger --journald ||
    fail "nobody cannot write to the journal"
done
# And one through the syslog socket, under sshd's tag. (Root's own would
# count when logger is gone before journald reads its name: root's word is
# taken then, as an sshd process's that ended at once must be.)
printf 'Failed password for root from %s port 40100 ssh2' "$forged_ip" |
  setpriv --reuid=65534 --regid=65534 --clear-groups logger -t sshd -i ||
  fail "nobody cannot write to /dev/log"
wait_for 15 bash -c "[ \"\$(journalctl --no-pager -o cat SYSLOG_IDENTIFIER=sshd | grep -cF 'from $forged_ip')\" -ge 8 ]" ||
  fail "the forged entries are not in the journal"
# journald may not read the name of a logger already gone; the user id
# comes with the message.
journalctl --no-pager -o export SYSLOG_IDENTIFIER=sshd | grep -cx '_UID=65534' >/dev/null ||
  fail "the forged entries do not say that nobody wrote them"
say "8 forged sshd entries written by nobody (7 as journal entries, 1 through /dev/log)"

# A real sshd's failure, after the forgeries: once it is warned about, the
# forged entries before it have been read.
ports=$(system_sshd_ports)
sshd_port=${ports%%,*}
failed_logins 1 "$user"
wait_for 30 grep -qF "\"warn_ip\":\"$client_ip\"" "$work/out.jsonl" ||
  fail "no warning for sshd's own failed login"
wait_for 15 grep -qF "$client_ip" "$work/hook.log" || fail "no hook run for sshd's own failed login"
stop_crackhost

grep -qF "$forged_ip" "$work/out.jsonl" && fail "a forged entry was counted or reported"
grep -qF "$forged_ip" "$work/hook.log" && fail "the hook ran for a forged entry"
grep -E ' L2 .*journal entries naming sshd not written by it, not counted: 1 \(the latest from _COMM=[a-z-]* _UID=65534' \
  "$work/crackhost.log" >/dev/null || fail "the first forgery is not said at level 2"
say "messages:"
cat "$work/out.jsonl"
echo "PASS: e2e_journal_forged"
