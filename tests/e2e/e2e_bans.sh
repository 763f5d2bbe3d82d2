#!/usr/bin/env bash
# End-to-end test of the bans: a real rsyslogd, a real sshd on 127.0.0.1 and
# real nftables, in a network namespace and a private mount namespace of
# their own, so that nothing of this machine's firewall or logs is touched.
# The attacker comes from 127.0.0.2, an address in ignoreip from 127.0.0.3
# (ssh -b picks the source):
#   - after maxretry failures 127.0.0.2 is banned and its next connection is
#     dropped; 127.0.0.3 fails twice as often and still gets through;
#   - a restart on an emptied ruleset (nft flush ruleset) puts the ban back;
#   - status, ban and unban against the running daemon, and flush;
#   - once the user logged in from 127.0.0.2, its failures there need three
#     times maxretry.
#
#   e2e_bans.sh CRACKHOST
#
# Needs root. Exits 77 (skipped) with the reason when it cannot run here;
# under CI a missing tool is a failure instead. Every process it starts is
# stopped and the user removed on exit.
set -uo pipefail

readonly crackhost="${1:?usage: e2e_bans.sh CRACKHOST}"
readonly auth_log=/var/log/auth.log
readonly attacker=127.0.0.2
readonly ignored=127.0.0.3
readonly maxretry=3
source "$(dirname "$0")/e2e_lib.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root (network and mount namespaces, a user, sshd, rsyslogd, nftables); CI runs it as root"
need_tools sshd rsyslogd sshpass ssh ssh-keygen useradd chpasswd userdel logger nft ip unshare
[ -x "$crackhost" ] || { echo "FAIL: no crackhost at $crackhost"; exit 1; }
if [ -z "${CRACK_E2E_PRIVATE:-}" ]; then
  exec env CRACK_E2E_PRIVATE=1 unshare --net --mount --propagation private bash "$0" "$@"
fi
ip link set lo up || fail "cannot bring up the namespace's loopback"

state="" # set once the work directory exists
dump_more() {
  [ -f "$auth_log" ] && { echo "--- $auth_log"; tail -n 30 "$auth_log"; }
  echo "--- nft list ruleset"; nft list ruleset
  [ -n "$state" ] && { echo "--- status"; "$crackhost" status --state-dir "$state"; }
}

trap cleanup EXIT
trap 'exit 1' INT TERM
make_private_filesystem
state="$work/state"
start_rsyslogd RSYSLOG_TraditionalFileFormat
# PAM's delay after a failure off, in this namespace only.
if grep -qE '^auth.*pam_unix\.so' /etc/pam.d/common-auth 2>/dev/null; then
  sed -E '/^auth.*pam_unix\.so/ s/$/ nodelay/' /etc/pam.d/common-auth >"$work/common-auth"
  mount --bind "$work/common-auth" /etc/pam.d/common-auth || fail "cannot bind common-auth"
fi
make_user
start_sshd

cat >"$work/crackhost.conf" <<EOC
[ban]
maxretry = $maxretry
findtime = 10m
bantime = 1h
ignoreip = $ignored
EOC

start_banning() {
  : >"$work/crackhost.log"
  : >"$work/crackhost.err"
  "$crackhost" run --ban --config "$work/crackhost.conf" --state-dir "$state" \
    --output "$work/out.jsonl" --log-level 4 --log "$work/crackhost.log" 2>"$work/crackhost.err" &
  crackhost_pid=$!
  # A start, or a restart that takes up its saved position.
  wait_for 15 grep -qE "file $auth_log (start|resumed at its saved) pos:" "$work/crackhost.log" ||
    fail "crackhost did not start monitoring $auth_log"
}

# One password login from `from`; what ssh said is in $work/ssh.err.
login_from() {
  local from="$1" secret="$2"
  timeout 30 sshpass -p "$secret" ssh -b "$from" -p "$port" \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o PubkeyAuthentication=no -o PreferredAuthentications=password \
    -o NumberOfPasswordPrompts=1 -o ConnectTimeout=3 -o LogLevel=ERROR \
    "$user@$client_ip" true </dev/null >/dev/null 2>"$work/ssh.err"
}
failed_from() {
  local i
  for i in $(seq "$2"); do
    login_from "$1" "wrong-$password" && fail "a wrong password from $1 got in"
    grep -q "Permission denied" "$work/ssh.err" || fail "sshd did not refuse $1 ($(cat "$work/ssh.err"))"
  done
}
# Whether a connection from `from` reaches sshd, or is dropped on the way.
reaches() { login_from "$1" "$password"; }
dropped() {
  login_from "$1" "$password" && return 1
  grep -qiE "timed out" "$work/ssh.err"
}
# Output is read whole before it is searched: with pipefail, a grep -q that
# stops early would fail the writer, and the test with it.
set_listing() { nft list set inet crackhost banned4 2>/dev/null; }
in_set() { grep -qE "[{,] $1 " <<<"$(set_listing)"; }
status_json() { "$crackhost" status --json --state-dir "$state"; }
json_has() { grep -qF "$1" <<<"$(status_json)"; }

start_banning
failed_from "$ignored" $((2 * maxretry))
failed_from "$attacker" "$maxretry"
wait_for 5 in_set "$attacker" || fail "$attacker is not banned after $maxretry failures"
say "$attacker banned after $maxretry failures"
dropped "$attacker" || fail "a banned address still reaches sshd ($(cat "$work/ssh.err"))"
reaches "$ignored" || fail "the ignored address was shut out ($(cat "$work/ssh.err"))"
in_set "$ignored" && fail "the ignored address is in the set"
json_has "{\"target\":\"$attacker\"," || fail "status does not list the ban"
json_has "\"running\":true" || fail "status does not see the daemon"
grep -qF "ban $attacker for 1h (ban 1: $maxretry attempts within 10m)" "$work/crackhost.log" ||
  fail "no log line of the ban"

# A restart on an empty ruleset puts the ban back for the rest of its hour.
stop_crackhost
in_set "$attacker" || fail "the ban went with the daemon"
nft flush ruleset
in_set "$attacker" && fail "the ruleset was not emptied"
start_banning
grep -qF "running bans put back: 1;" "$work/crackhost.err" || fail "crackhost did not say it put the ban back"
in_set "$attacker" || fail "the restart did not put the ban back"
grep -qE "$attacker timeout (59m|1h)" <<<"$(set_listing)" ||
  fail "the ban was not put back with its remaining time"
dropped "$attacker" || fail "after the restart the banned address reaches sshd"
say "the restart put the ban back"

# The commands while the daemon runs: it follows within a second.
"$crackhost" status --state-dir "$state" >"$work/status.txt" || fail "status failed"
grep -qF "crackhost run --ban is running (pid $crackhost_pid)" "$work/status.txt" ||
  fail "status does not name the running daemon: $(head -n 1 "$work/status.txt")"
grep -qE "^  $attacker +[0-9]+m [0-9]+s left +ban 1, $maxretry attempts within 10m$" "$work/status.txt" ||
  fail "status does not show the ban: $(cat "$work/status.txt")"
"$crackhost" unban "$attacker" --state-dir "$state" --config "$work/crackhost.conf" >"$work/unban.out" ||
  fail "unban failed"
[ "$(cat "$work/unban.out")" = "unbanned $attacker" ] || fail "unban said: $(cat "$work/unban.out")"
in_set "$attacker" && fail "unban left the address in the set"
wait_for 5 grep -qF "followed crackhost unban $attacker" "$work/crackhost.log" ||
  fail "the daemon did not follow the unban"
# The user logs in from there: a known-good pair, whose failures need three
# times maxretry, counted from zero after the unban.
reaches "$attacker" || fail "an unbanned address is still shut out ($(cat "$work/ssh.err"))"
failed_from "$attacker" $((3 * maxretry - 1))
sleep 1
in_set "$attacker" && fail "a known-good pair was banned before three times maxretry"

"$crackhost" ban 127.0.0.4 --for 10m --state-dir "$state" --config "$work/crackhost.conf" >/dev/null ||
  fail "ban failed"
in_set 127.0.0.4 || fail "ban did not put the address in the set"
wait_for 5 grep -qF "followed crackhost ban 127.0.0.4" "$work/crackhost.log" ||
  fail "the daemon did not follow the ban"
"$crackhost" ban "$ignored" --state-dir "$state" --config "$work/crackhost.conf" 2>"$work/ban.err" &&
  fail "an ignored address was banned by hand"
grep -qF "$ignored is never banned: it holds or lies in ignoreip $ignored" "$work/ban.err" ||
  fail "the refusal said: $(cat "$work/ban.err")"
json_has "{\"target\":\"127.0.0.4\"," || fail "status does not list the ban by hand"

# The failure that makes three times maxretry.
failed_from "$attacker" 1
wait_for 5 in_set "$attacker" || fail "$attacker was not banned again"

"$crackhost" flush --state-dir "$state" >"$work/flush.out" || fail "flush failed"
nft list table inet crackhost >/dev/null 2>&1 && fail "flush left the table"
grep -qF "removed 2 running bans and the table inet crackhost" "$work/flush.out" ||
  fail "flush said: $(cat "$work/flush.out")"
reaches "$attacker" || fail "after the flush the address is still shut out"
stop_crackhost
nft list table inet crackhost >/dev/null 2>&1 && fail "the daemon made the table again after the flush"
echo "PASS: e2e_bans"
