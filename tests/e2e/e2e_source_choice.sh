#!/usr/bin/env bash
# End-to-end test of which way crackhost reads sshd's messages, with a real
# sshd on 127.0.0.1 in a private mount namespace, real failed ssh logins and
# `crackhost run`:
#
#   container  a journald-only host, and a container's rsyslogd (a mount
#              namespace of its own, its own log socket) that holds the
#              host's /var/log/auth.log open for writing: the file is not
#              this namespace's login log, the journal is followed and its
#              failures are warned about;
#   writer     no journald, and a syslog daemon whose name is not rsyslogd's
#              (rsyslogd started under the name syslog-ng) writing
#              /var/log/auth.log: the file is followed, the notice is code 0
#              only.
#
#   e2e_source_choice.sh CRACKHOST container|writer
#
# Needs root. Exits 77 (skipped) with the reason when it cannot run here;
# under CI a missing tool is a failure instead. Every process it starts is
# stopped and the user removed on exit.
set -uo pipefail

readonly crackhost="${1:?usage: e2e_source_choice.sh CRACKHOST container|writer}"
readonly mode="${2:?usage: e2e_source_choice.sh CRACKHOST container|writer}"
source "$(dirname "$0")/e2e_lib.sh"

[ "$mode" = container ] || [ "$mode" = writer ] || { echo "FAIL: unknown mode $mode"; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root (private mount namespaces, a user, sshd and the daemons); CI runs it as root"
find_journald
need_tools sshd sshpass ssh ssh-keygen useradd chpasswd userdel logger rsyslogd unshare
[ "$mode" = container ] && need_tools journalctl "${journald:-systemd-journald}"
[ -x "$crackhost" ] || { echo "FAIL: no crackhost at $crackhost"; exit 1; }
enter_private_namespace "$@"

readonly auth_log=/var/log/auth.log
dump_more() {
  echo "--- $auth_log"
  tail -n 20 "$auth_log" 2>/dev/null
}

# The process that holds $auth_log open for writing, as /proc tells.
holds_auth_log() {
  local pid="$1" fd
  for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd")" = "$auth_log" ] || continue
    local flags
    flags=$(awk '/^flags:/ { print $2 }' "/proc/$pid/fdinfo/${fd##*/}")
    ((8#$flags & 3)) && return 0
  done
  return 1
}

# rsyslogd writing auth and authpriv to $auth_log from the socket $1, run
# as "$2" (its command line's name), in a mount namespace of its own when
# $3 is "own". Sets daemon_pid.
start_daemon() {
  local socket="$1" name="$2" namespace="$3"
  {
    echo "module(load=\"imuxsock\" SysSock.Name=\"$socket\")"
    echo "auth,authpriv.* action(type=\"omfile\" file=\"$auth_log\")"
  } >"$work/daemon.conf"
  if [ "$namespace" = own ]; then
    unshare --mount --propagation private \
      bash -c 'exec -a "$0" rsyslogd -n -f "$1" -i "$2"' \
      "$name" "$work/daemon.conf" "$work/daemon.pid" >"$work/daemon.out" 2>&1 &
  else
    bash -c 'exec -a "$0" rsyslogd -n -f "$1" -i "$2"' \
      "$name" "$work/daemon.conf" "$work/daemon.pid" >"$work/daemon.out" 2>&1 &
  fi
  daemon_pid=$!
  extra_pids+=("$daemon_pid")
  marker="crack-e2e-daemon-$$-$RANDOM"
  wait_for 15 bash -c "logger -u '$socket' -p authpriv.info '$marker'; sleep 0.3; grep -qF '$marker' '$auth_log'" ||
    fail "the daemon does not write to $auth_log"
  holds_auth_log "$daemon_pid" || fail "the daemon ($daemon_pid) does not hold $auth_log open for writing"
}

trap cleanup EXIT
trap 'exit 1' INT TERM
make_private_filesystem
: >"$auth_log"

if [ "$mode" = container ]; then
  start_journald
  # The container's daemon: its own socket, its own mount namespace; what it
  # writes is its own programs' messages.
  start_daemon "$work/container-log.sock" rsyslogd own
  [ "$(readlink "/proc/$daemon_pid/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] ||
    fail "the container's rsyslogd is in this mount namespace"
  say "journald ($journald_pid) takes /dev/log; the container's rsyslogd ($daemon_pid) writes $auth_log"
else
  start_daemon /dev/log /usr/sbin/syslog-ng same
  say "a syslog daemon named /usr/sbin/syslog-ng ($daemon_pid) takes /dev/log and writes $auth_log"
fi

make_user
start_sshd
start_crackhost
wait_for 15 grep -q "^crackhost: " "$work/crackhost.err" || fail "crackhost says nothing of what it follows"
if [ "$mode" = container ]; then
  want="crackhost: $journal_followed ($auth_log not written)"
else
  want="crackhost: following the login log file $auth_log: /usr/sbin/syslog-ng (pid $daemon_pid) writes $auth_log"
fi
[ "$(crackhost_err)" = "$want" ] ||
  fail "crackhost's standard error is not \"$want\": $(head -n 3 "$work/crackhost.err")"
say "crackhost ($crackhost_pid): ${want#crackhost: }"

ports=$(system_sshd_ports)
sshd_port=${ports%%,*}
failed_logins 6 "$user"
say "made 6 failed logins"
wait_for 30 has_line "$(warn SSHCRACK 6 "$user" N/A)" || fail "no SSHCRACK warning at count 6"
stop_crackhost
expect_count 1 "$(warn SSHCRACK 1 "$user" N/A)"
expect_count 1 "$(warn SSHCRACK 6 "$user" N/A)"
[ "$(normalised_output | head -n 1)" = '{"notice":"sys_login_config_error","code":0}' ] ||
  fail "the first line is not the start notice"
expect_time_and_host
[ "$(grep -c '"notice"' "$work/out.jsonl")" -eq 1 ] || fail "notices other than the start's"
if [ "$mode" = container ]; then
  grep -q "sshd.*Failed password for $user" "$auth_log" && fail "sshd's lines reached the container's file"
fi

say "messages:"
cat "$work/out.jsonl"
echo "PASS: e2e_source_choice $mode"
