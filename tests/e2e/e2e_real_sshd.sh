#!/usr/bin/env bash
# End-to-end test: a real rsyslogd and a real sshd on 127.0.0.1, real ssh
# logins with sshpass, and the messages that `crackhost run` prints for them
# on the real filesystem root.
#
#   e2e_real_sshd.sh CRACKHOST
#
# Needs root: it adds a user, starts sshd and, when none runs, rsyslogd.
# Exits 77 (skipped) with the reason when it cannot run here; under CI a
# missing tool is a failure instead. Every process it starts is stopped and
# the user removed on exit.
set -uo pipefail

readonly kSkip=77
readonly crackhost="${1:?usage: e2e_real_sshd.sh CRACKHOST}"
readonly auth_log=/var/log/auth.log
readonly client_ip=127.0.0.1
readonly invalid_user=nosuchcrackuser
export PATH="$PATH:/usr/sbin:/sbin"

work=""
user=""
sshd_pid=""
rsyslog_pid=""
crackhost_pid=""

say() { echo "e2e: $*"; }

skip() {
  echo "SKIP: $*"
  exit "$kSkip"
}

dump() {
  [ -n "$work" ] || return 0
  for file in "$work/out.jsonl" "$work/crackhost.err" "$work/sshd.out"; do
    [ -f "$file" ] && { echo "--- $file"; tail -n 40 "$file"; }
  done
  echo "--- $auth_log (this run)"
  [ -f "$work/auth.tail" ] && tail -n 40 "$work/auth.tail"
}

fail() {
  echo "FAIL: $*"
  snapshot_auth_log
  dump
  exit 1
}

stop_pid() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

cleanup() {
  stop_pid "$crackhost_pid"
  if [ -n "$sshd_pid" ]; then
    # The per-connection children of our sshd, then the listener.
    pkill -TERM -P "$sshd_pid" 2>/dev/null
    stop_pid "$sshd_pid"
  fi
  stop_pid "$rsyslog_pid"
  if [ -n "$user" ] && id "$user" >/dev/null 2>&1; then userdel -r "$user" >/dev/null 2>&1; fi
  [ -n "$work" ] && rm -rf "$work"
}

# Polls a command for up to $1 seconds.
wait_for() {
  local seconds="$1"; shift
  local tries=$((seconds * 10))
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The lines of the auth log written since this run's start marker.
snapshot_auth_log() {
  [ -n "$work" ] && [ -f "$auth_log" ] || return 0
  awk -v marker="$marker" 'found { print } index($0, marker) { found = 1 }' "$auth_log" \
    >"$work/auth.tail" 2>/dev/null
}

port_listening() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -qE "^ *[0-9]+: [0-9A-F]{8}:$hex [0-9A-F]{8}:[0-9A-F]{4} 0A " /proc/net/tcp
}

# The sshd port and port list that the module reads from the system's
# sshd_config (not ours): the "Port" lines, 22 when there is none.
system_sshd_ports() {
  local ports
  ports=$(awk '$1 == "Port" { print $2 }' /etc/ssh/sshd_config 2>/dev/null | paste -sd, -)
  [ -n "$ports" ] || ports=22
  echo "$ports"
}

ssh_login() {
  local login="$1" password="$2"
  timeout 40 sshpass -p "$password" ssh -p "$port" \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o PubkeyAuthentication=no -o PreferredAuthentications=password \
    -o NumberOfPasswordPrompts=1 -o ConnectTimeout=10 -o LogLevel=ERROR \
    "$login@$client_ip" true </dev/null >/dev/null 2>&1
}

# The output with the values that differ from run to run (process ids,
# client ports, counts of merged records, time stamps) replaced by names.
normalised_output() {
  sed -E \
    -e 's/"(warn_pid|pid)":"[0-9]+"/"\1":"PID"/g' \
    -e 's/"(sport|src_port)":"[0-9]+"/"\1":"CLIENTPORT"/g' \
    -e 's/"event_time":"[^"]*"/"event_time":"STAMP"/g' \
    "$work/out.jsonl"
}

count_lines() {
  normalised_output | grep -cFx -- "$1"
}

expect_count() {
  local want="$1" line="$2" got
  got=$(count_lines "$line")
  [ "$got" -eq "$want" ] || fail "expected $want line(s), found $got: $line"
}

# Sum of "count" over the merged failed-attempt records of one user.
failed_count_sum() {
  grep -F '"type":"T_MSG_LOGIN_INFO"' "$work/out.jsonl" |
    grep -F "\"user\":\"$1\"" | grep -F '"success":"0"' |
    sed -E 's/.*"count":([0-9]+).*/\1/' | awk '{ n += $1 } END { print n + 0 }'
}

has_line() { [ "$(count_lines "$1")" -ge 1 ]; }
sum_is() { [ "$(failed_count_sum "$1")" -eq "$2" ]; }

[ "$(id -u)" -eq 0 ] || skip "needs root (adds a user, starts sshd and rsyslogd); CI runs it as root"
for tool in sshd rsyslogd sshpass ssh ssh-keygen useradd chpasswd userdel logger; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    [ -n "${CI:-}" ] && { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
    skip "$tool is missing (scripts/install-deps.sh installs it)"
  fi
done
[ -x "$crackhost" ] || { echo "FAIL: no crackhost at $crackhost"; exit 1; }

trap cleanup EXIT
trap 'exit 1' INT TERM
work=$(mktemp -d /tmp/crack-e2e.XXXXXX)
chmod 755 "$work"
marker="crack-e2e-start-$$-$RANDOM"

# A syslog daemon that writes authpriv to the auth log.
if pgrep -x rsyslogd >/dev/null; then
  say "using the running rsyslogd"
else
  rsyslogd -n -i "$work/rsyslogd.pid" >"$work/rsyslogd.out" 2>&1 &
  rsyslog_pid=$!
  say "started rsyslogd ($rsyslog_pid)"
fi
wait_for 15 bash -c "logger -p authpriv.info '$marker'; sleep 0.3; grep -qF '$marker' '$auth_log' 2>/dev/null" ||
  fail "the syslog daemon does not write authpriv messages to $auth_log"
stamp_is_rfc3339=0
grep -F "$marker" "$auth_log" | head -n 1 | grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T' && stamp_is_rfc3339=1
say "auth log time stamps: $([ "$stamp_is_rfc3339" -eq 1 ] && echo 'RFC 3339' || echo 'traditional')"

# A test user with a password.
user="crke2e$$"
user="${user:0:30}"
password="Pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
useradd -m -s /bin/sh "$user" || fail "useradd $user"
echo "$user:$password" | chpasswd || fail "chpasswd"

# sshd on 127.0.0.1 and a free port, with its own host key.
mkdir -p /run/sshd && chmod 755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" || fail "ssh-keygen"
port=""
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 40000))
  port_listening "$candidate" && continue
  cat >"$work/sshd_config" <<EOF
Port $candidate
ListenAddress $client_ip
HostKey $work/host_key
PidFile $work/sshd.pid
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
SyslogFacility AUTH
LogLevel INFO
MaxStartups 30:30:60
EOF
  /usr/sbin/sshd -t -f "$work/sshd_config" || fail "sshd rejects the generated configuration"
  /usr/sbin/sshd -D -f "$work/sshd_config" >"$work/sshd.out" 2>&1 &
  sshd_pid=$!
  if wait_for 10 port_listening "$candidate"; then
    port=$candidate
    break
  fi
  stop_pid "$sshd_pid"
  sshd_pid=""
done
[ -n "$port" ] || fail "sshd did not start listening on 127.0.0.1"
say "sshd ($sshd_pid) listens on $client_ip:$port"

ports=$(system_sshd_ports)
sshd_port=${ports%%,*}

# The detector, reporting every 2 seconds.
"$crackhost" run --set login_report_period=2 --output "$work/out.jsonl" \
  --log-level 4 --log "$work/crackhost.log" 2>"$work/crackhost.err" &
crackhost_pid=$!
wait_for 15 grep -qF "file $auth_log start pos:" "$work/crackhost.log" ||
  fail "crackhost did not start monitoring $auth_log"
say "crackhost ($crackhost_pid) monitors $auth_log"

# Seven failed password logins of the user and one of a user that does not
# exist, at the same time.
login_pids=()
for _ in 1 2 3 4 5 6 7; do
  ssh_login "$user" "wrong-$password" &
  login_pids+=($!)
done
ssh_login "$invalid_user" "$password" &
login_pids+=($!)
for pid in "${login_pids[@]}"; do
  wait "$pid" && fail "a login with a wrong password succeeded"
done
say "made 8 failed logins"

# Every failure counted: the merged records add up to 7 and 1.
wait_for 30 sum_is "$user" 7 ||
  fail "the merged failed attempts of $user do not add up to 7 (got $(failed_count_sum "$user"))"
wait_for 10 sum_is "$invalid_user" 1 ||
  fail "the merged failed attempts of $invalid_user do not add up to 1"

ssh_login "$user" "$password"
login_status=$?
snapshot_auth_log
grep -qF "Accepted password for $user from $client_ip" "$work/auth.tail" ||
  fail "sshd did not accept the right password (ssh exit $login_status)"
say "made 1 successful login (ssh exit $login_status)"

warn() {
  echo "{\"type\":\"T_MSG_WARN\",\"body\":{\"warn_type\":\"$1\",\"warn_count\":$2,\"warn_ip\":\"$client_ip\",\"warn_user\":\"$3\",\"warn_port\":\"$sshd_port\",\"warn_level\":1,\"warn_pid\":\"$4\",\"event_time\":\"STAMP\"}}"
}
record() {
  echo "{\"type\":\"T_MSG_LOGIN_INFO\",\"body\":{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":$1,\"ip\":\"$client_ip\",\"user\":\"$2\",\"port\":\"$sshd_port\",\"sport\":\"$3\",\"src_port\":\"$3\",\"port_list\":\"$ports\",\"success\":\"$4\",\"invalid_user\":\"$5\",\"pid\":\"PID\",\"event_time\":\"STAMP\",\"fingerprint\":\"N/A\"}}"
}
success_record=$(record 1 "$user" CLIENTPORT 1 0)
crack_ok=$(warn SSHCRACKOK 7 "$user" PID)
login_warn=$(warn SSHLOGIN 1 "$user" PID)
wait_for 10 has_line "$success_record" || fail "no login record for the successful login"
wait_for 10 has_line "$login_warn" || fail "no SSHLOGIN warning after the successful login"

kill -TERM "$crackhost_pid"
(sleep 20; kill -KILL "$crackhost_pid" 2>/dev/null) &
watchdog_pid=$!
wait "$crackhost_pid"
crackhost_status=$?
kill "$watchdog_pid" 2>/dev/null
wait "$watchdog_pid" 2>/dev/null
crackhost_pid=""
[ "$crackhost_status" -eq 0 ] || fail "crackhost exited $crackhost_status after SIGTERM"
[ -s "$work/crackhost.err" ] && fail "crackhost wrote to standard error: $(head -n 3 "$work/crackhost.err")"
snapshot_auth_log

[ "$(head -n 1 "$work/out.jsonl")" = '{"notice":"sys_login_config_error","code":0}' ] ||
  fail "the first line is not the start notice"
expect_count 1 "$(warn SSHCRACK 1 "$user" N/A)"
expect_count 1 "$(warn SSHCRACK 6 "$user" N/A)"
[ "$(grep -cF '"warn_type":"SSHCRACK"' "$work/out.jsonl")" -eq 2 ] ||
  fail "SSHCRACK warnings other than at 1 and 6"
expect_count 1 "$(warn SSHINVALIDCRACK 1 "$invalid_user" N/A)"
[ "$(grep -cF '"warn_type":"SSHINVALIDCRACK"' "$work/out.jsonl")" -eq 1 ] ||
  fail "SSHINVALIDCRACK warnings other than at 1"
expect_count 1 "$crack_ok"
expect_count 1 "$login_warn"
expect_count 1 "$success_record"
# SSHCRACKOK and SSHLOGIN follow the record of the login at once.
normalised_output | grep -A2 -Fx -- "$success_record" | tail -n 2 |
  diff - <(printf '%s\n%s\n' "$crack_ok" "$login_warn") >/dev/null ||
  fail "SSHCRACKOK and SSHLOGIN do not follow the successful login's record"
# Merged failed attempts: the same body but for the count.
for entry in "$user:0" "$invalid_user:1"; do
  name=${entry%%:*}
  invalid=${entry##*:}
  merged=$(normalised_output | grep -F '"type":"T_MSG_LOGIN_INFO"' | grep -F "\"user\":\"$name\"" |
    grep -F '"success":"0"' | sed -E 's/"count":[0-9]+/"count":N/')
  [ -n "$merged" ] || fail "no merged record of $name"
  while IFS= read -r line; do
    [ "$line" = "$(record N "$name" N/A 0 "$invalid")" ] || fail "unexpected merged record: $line"
  done <<<"$merged"
done
[ "$(failed_count_sum "$user")" -eq 7 ] || fail "merged failures of $user do not add up to 7"
[ "$(failed_count_sum "$invalid_user")" -eq 1 ] || fail "merged failures of $invalid_user do not add up to 1"

# The time stamps: event_time is a traditional syslog stamp in local time,
# sent as it is written or converted from an RFC 3339 stamp.
stamps=$(sed -nE 's/.*"event_time":"([^"]*)".*/\1/p' "$work/out.jsonl" | sort -u)
[ -n "$stamps" ] || fail "no event_time"
echo "$stamps" | grep -qvE '^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}$' &&
  fail "event_time is not a syslog stamp: $stamps"
if [ "$stamp_is_rfc3339" -eq 1 ]; then
  written=$(awk -v marker="$marker" 'found { print } index($0, marker) { found = 1 }' "$auth_log" |
    grep -E 'sshd(-session)?\[[0-9]+\]: (Failed|Accepted) password' |
    while read -r iso _; do LC_ALL=C date -d "$iso" '+%b %e %H:%M:%S'; done | sort -u)
  while IFS= read -r stamp; do
    grep -qxF "$stamp" <<<"$written" || fail "event_time $stamp is no converted stamp of a login line"
  done <<<"$stamps"
fi

say "messages:"
cat "$work/out.jsonl"
echo "PASS: e2e_real_sshd"
