#!/usr/bin/env bash
# End-to-end test: every login attempt made against a real sshd on
# 127.0.0.1 is counted exactly once, and the warnings come at the counts
# made. One sshd serves password and keyboard-interactive logins, a
# key-only server and LogLevel VERBOSE to clients of their own loopback
# source addresses (Match Address), so each address's count is one
# scenario's:
#
#   127.0.0.2   password, existing user, one attempt on each of 3 connections
#   127.0.0.3   password, existing user, 4 attempts on each of 2 connections,
#               one after the other (rsyslog: summarised as "message repeated")
#   127.0.0.4   password, unknown user, 3 attempts on each of 2 connections
#   127.0.0.5   keyboard-interactive, existing user, 4 attempts (sshd's limit)
#               and 2 on a second connection
#   127.0.0.6   keyboard-interactive, unknown user, 3 attempts
#   127.0.0.20  key-only server: password clients of an existing user, 3
#   127.0.0.21  key-only server: password clients of an unknown user, 3
#   127.0.0.22  key-only server: 5 keys sprayed (IdentitiesOnly), existing
#               user, 2 connections of sshd's limit of 4 attempts each
#   127.0.0.23  key-only server: the same for an unknown user, 1 connection
#   127.0.0.30  LogLevel VERBOSE, keyboard-interactive, 3 + 3 + 1 attempts of
#               an existing user, then a good login
#
#   e2e_attempts.sh CRACKHOST [rsyslog|journal]
#
# rsyslog: our rsyslogd writes the auth log with $RepeatedMsgReduction on;
# journal: our systemd-journald keeps sshd's entries and crackhost follows
# the journal. The sshd configuration is the one the module reads
# (MaxAuthTries 4).
#
# Needs root. Exits 77 (skipped) with the reason when it cannot run here;
# under CI a missing tool is a failure instead. Every process it starts is
# stopped and the user removed on exit.
set -uo pipefail

readonly crackhost="${1:?usage: e2e_attempts.sh CRACKHOST [rsyslog|journal]}"
readonly mode="${2:-rsyslog}"
readonly auth_log=/var/log/auth.log
readonly max_tries=4
source "$(dirname "$0")/e2e_lib.sh"

case "$mode" in
  rsyslog | journal) ;;
  *) echo "FAIL: unknown mode $mode (want rsyslog or journal)"; exit 1 ;;
esac
[ "$(id -u)" -eq 0 ] || skip "needs root (a private mount namespace, a user, sshd and a log daemon); CI runs it as root"
find_journald
if [ "$mode" = journal ]; then
  need_tools journalctl "${journald:-systemd-journald}"
else
  need_tools rsyslogd
fi
need_tools sshd sshpass ssh ssh-keygen useradd chpasswd userdel logger setsid
[ -x "$crackhost" ] || { echo "FAIL: no crackhost at $crackhost"; exit 1; }
[ -f /etc/ssh/sshd_config ] || skip "no /etc/ssh/sshd_config to put the test's in place of"
enter_private_namespace "$@"

# sshd's lines as the module reads them.
sshd_lines() {
  if [ "$mode" = journal ]; then
    journalctl --no-pager -o short-iso -t sshd 2>/dev/null
  else
    cat "$auth_log" 2>/dev/null
  fi
}
dump_more() { echo "--- sshd's lines"; sshd_lines | tail -n 80; }

trap cleanup EXIT
trap 'exit 1' INT TERM
make_private_filesystem

if [ "$mode" = journal ]; then
  start_journald
else
  start_rsyslogd RSYSLOG_TraditionalFileFormat '$RepeatedMsgReduction on'
fi
say "$mode keeps sshd's lines"

# PAM's delay after a failure (2 s) off, in this namespace only, so the
# attempts of a connection follow each other quickly; what is logged stays.
if grep -qE '^auth.*pam_unix\.so' /etc/pam.d/common-auth 2>/dev/null; then
  sed -E '/^auth.*pam_unix\.so/ s/$/ nodelay/' /etc/pam.d/common-auth >"$work/common-auth"
  mount --bind "$work/common-auth" /etc/pam.d/common-auth || fail "cannot bind common-auth"
fi

make_user
for i in 1 2 3 4 5; do ssh-keygen -q -t ed25519 -N '' -f "$work/key$i" || fail "ssh-keygen"; done
# One sshd for every scenario: each has a loopback source address of its own.
attempts_sshd_config() {
  cat <<EOC
Port $1
ListenAddress $client_ip
HostKey $work/host_key
PidFile $work/sshd.pid
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication yes
PubkeyAuthentication yes
PermitRootLogin no
SyslogFacility AUTH
LogLevel INFO
MaxAuthTries $max_tries
MaxStartups 40:30:60
Match Address 127.0.0.20,127.0.0.21,127.0.0.22,127.0.0.23
  PasswordAuthentication no
  KbdInteractiveAuthentication no
Match Address 127.0.0.30
  LogLevel VERBOSE
EOC
}
start_sshd attempts_sshd_config
# The module reads the sshd configuration that sshd runs with, in this
# namespace only.
mount --bind "$work/sshd_config" /etc/ssh/sshd_config || fail "cannot bind sshd_config"

start_crackhost
if [ "$mode" = journal ]; then
  wait_for 15 grep -qF "$journal_followed" "$work/crackhost.log" ||
    fail "crackhost does not read the journal"
else
  wait_for 15 grep -qF "file $auth_log start pos:" "$work/crackhost.log" ||
    fail "crackhost did not start monitoring $auth_log"
fi
grep -qF "sshd max auth tries:$max_tries" "$work/crackhost.log" ||
  fail "crackhost did not read MaxAuthTries $max_tries"

readonly unknown=nosuchcrack$$
readonly ssh_options=(-p "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o ConnectTimeout=10 -o LogLevel=ERROR)

# One connection from `from` of `login` making `prompts` attempts with a
# wrong password by `method` (password or keyboard-interactive): ssh asks
# the askpass program for each one.
attempts() {
  local from="$1" login="$2" method="$3" prompts="$4"
  SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=none \
    timeout 60 setsid -w ssh "${ssh_options[@]}" -b "$from" -o PubkeyAuthentication=no \
    -o PreferredAuthentications="$method" -o NumberOfPasswordPrompts="$prompts" \
    "$login@$client_ip" true </dev/null >/dev/null 2>&1
  [ $? -eq 255 ] || echo "unexpected ssh exit from $from" >>"$work/client.err"
}
# One connection from `from` spraying `keys` keys at `login`.
spray() {
  local from="$1" login="$2" keys="$3" args=() i
  for i in $(seq "$keys"); do args+=(-i "$work/key$i"); done
  timeout 60 ssh "${ssh_options[@]}" -b "$from" -o IdentitiesOnly=yes -o BatchMode=yes \
    -o PreferredAuthentications=publickey "${args[@]}" "$login@$client_ip" true \
    </dev/null >/dev/null 2>&1
  [ $? -eq 255 ] || echo "unexpected ssh exit from $from" >>"$work/client.err"
}
# One password client from `from`: sshpass answers one prompt.
password_client() {
  local from="$1" login="$2" secret="$3"
  timeout 40 sshpass -p "$secret" ssh "${ssh_options[@]}" -b "$from" \
    -o PubkeyAuthentication=no -o PreferredAuthentications=password \
    -o NumberOfPasswordPrompts=1 "$login@$client_ip" true </dev/null >/dev/null 2>&1
}
printf '#!/bin/sh\necho wrong-password\n' >"$work/askpass"
chmod 755 "$work/askpass"

# The summarised password failures come first, alone, so that no other line
# breaks the run of identical ones.
attempts 127.0.0.3 "$user" password 4
attempts 127.0.0.3 "$user" password 4
say "made the password attempts of 127.0.0.3"

pids=()
for _ in 1 2 3; do
  password_client 127.0.0.2 "$user" "wrong-$password" &
  pids+=($!)
done
attempts 127.0.0.4 "$unknown" password 3 & pids+=($!)
attempts 127.0.0.4 "$unknown" password 3 & pids+=($!)
attempts 127.0.0.5 "$user" keyboard-interactive 5 & pids+=($!)
attempts 127.0.0.5 "$user" keyboard-interactive 2 & pids+=($!)
attempts 127.0.0.6 "$unknown" keyboard-interactive 3 & pids+=($!)
for _ in 1 2 3; do
  password_client 127.0.0.20 "$user" "$password" & pids+=($!)
  password_client 127.0.0.21 "$unknown" "$password" & pids+=($!)
done
spray 127.0.0.22 "$user" 5 & pids+=($!)
spray 127.0.0.22 "$user" 5 & pids+=($!)
spray 127.0.0.23 "$unknown" 5 & pids+=($!)
attempts 127.0.0.30 "$user" keyboard-interactive 3 & pids+=($!)
attempts 127.0.0.30 "$user" keyboard-interactive 3 & pids+=($!)
attempts 127.0.0.30 "$user" keyboard-interactive 1 & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done
[ -s "$work/client.err" ] && fail "a client did not fail as planned: $(sort -u "$work/client.err" | head -n 3)"
# The good login after the seven keyboard-interactive attempts.
password_client 127.0.0.30 "$user" "$password" || fail "the good login of $user was refused"
say "made the other attempts and a good login"

# The attempts that the merged login records of one address count, of
# existing (0) or unknown (1) users.
attempt_sum() {
  grep -F '"type":"T_MSG_LOGIN_INFO"' "$work/out.jsonl" | grep -F "\"ip\":\"$1\"" |
    grep -F '"success":"0"' | grep -F "\"invalid_user\":\"$2\"" |
    sed -E 's/.*"count":([0-9]+).*/\1/' | awk '{ n += $1 } END { print n + 0 }'
}
# The counts of one kind of warning for one address, in order.
warn_counts() {
  grep -F "\"warn_type\":\"$1\"" "$work/out.jsonl" | grep -F "\"warn_ip\":\"$2\"" |
    sed -E 's/.*"warn_count":([0-9]+).*/\1/' | paste -sd' ' -
}

# address, attempts of the existing user, of the unknown user, the counts
# of SSHCRACK and of SSHINVALIDCRACK
readonly expected=(
  "127.0.0.2 3 0 1 -"
  "127.0.0.3 8 0 1_6 -"
  "127.0.0.4 0 6 - 1_6"
  "127.0.0.5 6 0 1_6 -"
  "127.0.0.6 0 3 - 1"
  "127.0.0.20 3 0 1 -"
  "127.0.0.21 0 3 - 1"
  "127.0.0.22 8 0 1_6 -"
  "127.0.0.23 0 4 - 1"
  "127.0.0.30 7 0 1_6 -"
)
all_counted() {
  local entry address existing unknown_count
  for entry in "${expected[@]}"; do
    read -r address existing unknown_count _ <<<"$entry"
    [ "$(attempt_sum "$address" 0)" -eq "$existing" ] || return 1
    [ "$(attempt_sum "$address" 1)" -eq "$unknown_count" ] || return 1
  done
}
# The checks below say what is missing.
wait_for 30 all_counted || true
wait_for 10 grep -qF '"warn_type":"SSHCRACKOK"' "$work/out.jsonl" || true
stop_crackhost

failures=0
for entry in "${expected[@]}"; do
  read -r address existing unknown_count crack invalid <<<"$entry"
  crack=${crack//_/ }
  invalid=${invalid//_/ }
  [ "$crack" = - ] && crack=""
  [ "$invalid" = - ] && invalid=""
  got="$(attempt_sum "$address" 0) $(attempt_sum "$address" 1) [$(warn_counts SSHCRACK "$address")] [$(warn_counts SSHINVALIDCRACK "$address")]"
  want="$existing $unknown_count [$crack] [$invalid]"
  if [ "$got" != "$want" ]; then
    echo "e2e: $address counted $got, made $want"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || fail "$failures scenario(s) not counted as made"

# The success after the seven attempts, and only there.
[ "$(grep -cF '"warn_type":"SSHCRACKOK"' "$work/out.jsonl")" -eq 1 ] ||
  fail "not exactly one SSHCRACKOK"
grep -qF '"warn_type":"SSHCRACKOK","warn_count":7,"warn_ip":"127.0.0.30"' "$work/out.jsonl" ||
  fail "no SSHCRACKOK with count 7 for 127.0.0.30"
# Users as sshd named them; the warnings carry the port sshd listens on.
grep -F '"warn_type":"SSHINVALIDCRACK"' "$work/out.jsonl" | grep -cvF "\"warn_user\":\"$unknown\"" >/dev/null &&
  fail "an SSHINVALIDCRACK warning names another user than $unknown"
grep -F '"warn_type":"SSHCRACK"' "$work/out.jsonl" | grep -cvF "\"warn_user\":\"$user\"" >/dev/null &&
  fail "an SSHCRACK warning names another user than $user"
grep -F '"type":"T_MSG_WARN"' "$work/out.jsonl" | grep -cvF "\"warn_port\":\"$port\"" >/dev/null &&
  fail "a warning without sshd's port $port"
# The configuration's LogLevel INFO (VERBOSE only for one address): what it
# hides is said once, on standard error and at level 2.
[ "$(grep -cF "crackhost: $loglevel_note" "$work/crackhost.err")" -eq 1 ] ||
  fail "what LogLevel INFO hides is not said once on standard error"
[ "$(grep -cE " L2 .*$loglevel_note" "$work/crackhost.log")" -eq 1 ] ||
  fail "what LogLevel INFO hides is not logged once at level 2"
# The lines the scenarios rest on were written as planned.
sshd_lines >"$work/sshd_lines"
grep -qF "Disconnecting authenticating user $user 127.0.0.22 port" "$work/sshd_lines" ||
  fail "sshd did not give up on the key spray"
grep -qE "Failed keyboard-interactive/pam for $user from 127\.0\.0\.30 port [0-9]+ ssh2" \
  "$work/sshd_lines" || fail "no keyboard-interactive failure line at LogLevel VERBOSE"
if [ "$mode" = rsyslog ]; then
  grep -qF "message repeated 3 times: [ Failed password for $user from 127.0.0.3" "$auth_log" ||
    fail "rsyslogd did not summarise the repeated failures"
fi

say "messages:"
cat "$work/out.jsonl"
echo "PASS: e2e_attempts ($mode)"
