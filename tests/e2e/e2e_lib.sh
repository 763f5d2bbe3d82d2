# Shared parts of the end-to-end tests: sourced, not run. Each test runs in
# a private mount namespace with its own /dev (so /dev/log is its own),
# /run and /var/log, so a syslog daemon or journald already on the machine
# neither breaks it nor receives its lines, and what it starts cannot touch
# the machine's logs.

readonly kSkip=77
readonly client_ip=127.0.0.1
export PATH="$PATH:/usr/sbin:/sbin"

work=""
user=""
sshd_pid=""
crackhost_pid=""
# Further processes to stop at the end, last started first.
extra_pids=()

say() { echo "e2e: $*"; }

# What a failing test shows: the ends of the files it wrote, and what the
# test's own `dump_more` function adds.
dump() {
  [ -n "$work" ] || return 0
  local file
  for file in "$work/out.jsonl" "$work/crackhost.err" "$work/crackhost.log" "$work/sshd.out"; do
    [ -f "$file" ] && { echo "--- $file"; tail -n 40 "$file"; }
  done
  if declare -F dump_more >/dev/null; then dump_more; fi
}

fail() {
  echo "FAIL: $*"
  dump
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit "$kSkip"
}

# A missing tool skips the test, except under CI, where it fails it.
need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "$tool" ]; then
      [ -n "${CI:-}" ] && { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
      skip "$tool is missing (scripts/install-deps.sh installs it)"
    fi
  done
}

# Runs the calling script again, with the same arguments, in a private
# mount namespace; returns only inside it. With `private_network` set, also
# in a network namespace of its own whose only interface is loopback, up:
# what listens there is reached from nowhere else.
enter_private_namespace() {
  if [ -z "${CRACK_E2E_PRIVATE:-}" ]; then
    need_tools unshare mount
    local network=()
    [ -n "${private_network:-}" ] && network=(--net)
    exec env CRACK_E2E_PRIVATE=1 unshare --mount ${network[@]+"${network[@]}"} \
      --propagation private bash "$0" "$@"
  fi
  if [ -n "${private_network:-}" ]; then
    ip link set lo up || fail "cannot bring up loopback in the private network namespace"
  fi
}

# Makes the work directory and mounts the private /dev, /run and /var/log.
make_private_filesystem() {
  work=$(mktemp -d /tmp/crack-e2e.XXXXXX)
  chmod 755 "$work"
  mkdir "$work/hostdev"
  mount --bind /dev "$work/hostdev" || fail "cannot bind /dev"
  mount -t tmpfs -o mode=755,nosuid tmpfs /dev || fail "cannot mount a private /dev"
  local node
  for node in null zero full random urandom tty; do
    : >"/dev/$node"
    mount --bind "$work/hostdev/$node" "/dev/$node"
  done
  mkdir /dev/pts /dev/shm
  # Pseudo terminals of our own, for sshpass.
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /dev/pts ||
    fail "cannot mount a private /dev/pts"
  ln -s pts/ptmx /dev/ptmx
  mount -t tmpfs tmpfs /dev/shm
  ln -s /proc/self/fd /dev/fd
  ln -s /proc/self/fd/0 /dev/stdin
  ln -s /proc/self/fd/1 /dev/stdout
  ln -s /proc/self/fd/2 /dev/stderr
  # The nodes stay bound; the machine's /dev is no longer reachable from
  # the work directory, which can then be removed safely.
  umount -l "$work/hostdev"
  rmdir "$work/hostdev"
  mount -t tmpfs -o mode=755 tmpfs /run || fail "cannot mount a private /run"
  mkdir -p /run/sshd /run/systemd/journal /run/log/journal
  chmod 755 /run/sshd
  mount -t tmpfs -o mode=755 tmpfs /var/log || fail "cannot mount a private /var/log"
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

# With CRACK_E2E_KEEP=DIR, what a run wrote (crackhost's output and log,
# the login log or sshd's journal entries) is kept in DIR/NAME.
keep_logs() {
  [ -n "${CRACK_E2E_KEEP:-}" ] && [ -n "$work" ] || return 0
  local dir="$CRACK_E2E_KEEP/$(basename "$0" .sh)${mode:+-$mode}${stamps:+-$stamps}"
  mkdir -p "$dir" || return 0
  cp "$work"/*.jsonl "$work"/*.log "$work"/*.err "$dir/" 2>/dev/null
  [ -f /var/log/auth.log ] && cp /var/log/auth.log "$dir/auth.log"
  command -v journalctl >/dev/null &&
    journalctl --no-pager -o short-iso SYSLOG_IDENTIFIER=sshd >"$dir/journal-sshd.txt" 2>/dev/null
  return 0
}

cleanup() {
  keep_logs
  stop_pid "$crackhost_pid"
  if [ -n "$sshd_pid" ]; then
    # The per-connection children of our sshd, then the listener.
    pkill -TERM -P "$sshd_pid" 2>/dev/null
    stop_pid "$sshd_pid"
  fi
  local i
  for ((i = ${#extra_pids[@]} - 1; i >= 0; i--)); do stop_pid "${extra_pids[i]}"; done
  if [ -n "$user" ] && id "$user" >/dev/null 2>&1; then userdel -r "$user" >/dev/null 2>&1; fi
  [ -n "$work" ] && rm -rf --one-file-system "$work"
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

# A test user with a password: sets user and password.
make_user() {
  user="crke2e$$"
  user="${user:0:30}"
  password="Pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  useradd -m -s /bin/sh "$user" || fail "useradd $user"
  echo "$user:$password" | chpasswd || fail "chpasswd"
}

# The configuration of start_sshd's sshd on port $1: a password server.
default_sshd_config() {
  cat <<EOC
Port $1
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
EOC
}

# start_sshd [CONFIG_FUNCTION]: starts sshd on $client_ip and a free port
# (set in $port, its pid in $sshd_pid) with the configuration that
# CONFIG_FUNCTION PORT prints (default_sshd_config), in $work/sshd_config.
start_sshd() {
  local config_function="${1:-default_sshd_config}" candidate
  [ -f "$work/host_key" ] || ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" || fail "ssh-keygen"
  port=""
  for _ in 1 2 3 4 5; do
    candidate=$((20000 + RANDOM % 40000))
    port_listening "$candidate" && continue
    "$config_function" "$candidate" >"$work/sshd_config"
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
  [ -n "$port" ] || fail "sshd did not start listening on $client_ip"
  say "sshd ($sshd_pid) listens on $client_ip:$port"
}

# start_rsyslogd TEMPLATE [DIRECTIVE]: our rsyslogd, the only reader of our
# /dev/log, writing auth and authpriv to $auth_log with the template (and the
# legacy directive, if given); returns once a test line (its text in
# $marker) is in the file.
start_rsyslogd() {
  local template="$1" directive="${2:-}"
  {
    echo 'module(load="imuxsock")'
    [ -n "$directive" ] && echo "$directive"
    echo "auth,authpriv.* action(type=\"omfile\" file=\"$auth_log\" template=\"$template\")"
  } >"$work/rsyslog.conf"
  rsyslogd -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" >"$work/rsyslogd.out" 2>&1 &
  extra_pids+=($!)
  marker="crack-e2e-start-$$-$RANDOM"
  wait_for 15 bash -c "logger -p authpriv.info '$marker'; sleep 0.3; grep -qF '$marker' '$auth_log' 2>/dev/null" ||
    fail "rsyslogd does not write authpriv messages to $auth_log"
}

# start_journald: our journald (pid in $journald_pid), keeping the journal in
# our /run/log/journal and taking /dev/log; returns once a test line is
# stored.
# Sets `journald` to systemd-journald's path, or empty when it is missing.
find_journald() {
  journald=""
  local candidate
  for candidate in /lib/systemd/systemd-journald /usr/lib/systemd/systemd-journald; do
    [ -x "$candidate" ] && journald=$candidate && return 0
  done
  return 0
}

start_journald() {
  "$journald" >"$work/journald.out" 2>&1 &
  journald_pid=$!
  extra_pids+=("$journald_pid")
  wait_for 15 test -S /run/systemd/journal/dev-log || fail "journald made no syslog socket"
  ln -s /run/systemd/journal/dev-log /dev/log
  marker="crack-e2e-start-$$-$RANDOM"
  wait_for 15 bash -c "logger -t crack-e2e '$marker'; journalctl --no-pager -o cat -t crack-e2e | grep -cF '$marker' >/dev/null" ||
    fail "journald does not store what comes through /dev/log"
}

ssh_login() {
  local login="$1" password="$2"
  timeout 40 sshpass -p "$password" ssh -p "$port" \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o PubkeyAuthentication=no -o PreferredAuthentications=password \
    -o NumberOfPasswordPrompts=1 -o ConnectTimeout=10 -o LogLevel=ERROR \
    "$login@$client_ip" true </dev/null >/dev/null 2>&1
}

# `count` failed logins of `login` at the same time; fails if one succeeds.
failed_logins() {
  local count="$1" login="$2" pids=() pid
  for _ in $(seq "$count"); do
    ssh_login "$login" "wrong-$password" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" && fail "a login with a wrong password succeeded"
  done
  return 0
}

# crackhost run, reporting every 2 seconds, output, log and state in the
# work directory, and the options given: sets crackhost_pid.
start_crackhost() {
  "$crackhost" run --set login_report_period=2 --output "$work/out.jsonl" \
    --log-level 4 --log "$work/crackhost.log" --state-dir "$work/state" "$@" \
    2>"$work/crackhost.err" &
  crackhost_pid=$!
}

# What sshd's log level INFO hides, said by crackhost on standard error and
# by the module at level 2 when the sshd configuration is read.
readonly loglevel_note="sshd logs at LogLevel INFO: a key it refuses is not logged unless it is the connection's last attempt"
# crackhost's standard error without that note.
crackhost_err() { grep -vF "crackhost: $loglevel_note" "$work/crackhost.err"; }

# The level 2 line and crackhost's own line when the journal is followed.
readonly journal_followed="following the systemd journal: no process of this mount namespace writes a login log"

# Stops crackhost with SIGTERM; fails unless it exits 0.
stop_crackhost() {
  kill -TERM "$crackhost_pid"
  # The watchdog's sleep outlives the kill below: it must not hold the
  # test's output open, or whoever reads that waits for it.
  (sleep 20; kill -KILL "$crackhost_pid" 2>/dev/null) >/dev/null 2>&1 &
  local watchdog=$! status
  wait "$crackhost_pid"
  status=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  crackhost_pid=""
  [ "$status" -eq 0 ] || fail "crackhost exited $status after SIGTERM"
}

# The output with the values that differ from run to run (process ids,
# client ports, time stamps) replaced by names, and without the time and
# host that crackhost adds to each line (see expect_time_and_host) and the
# host of origin that the campaign checks put at the end of each body.
normalised_output() {
  sed -E \
    -e 's/,"time":"[^"]*","host":"[^"]*"}$/}/' \
    -e 's/,"host":"[^"]*"}}$/}}/' \
    -e 's/"(warn_pid|pid)":"[0-9]+"/"\1":"PID"/g' \
    -e 's/"(sport|src_port)":"[0-9]+"/"\1":"CLIENTPORT"/g' \
    -e 's/"event_time":"[^"]*"/"event_time":"STAMP"/g' \
    "$work/out.jsonl"
}

# Every line ends with when it was written (RFC 3339 with an offset) and
# this machine's name.
expect_time_and_host() {
  local host stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}'
  host=$(hostname)
  local other
  other=$(grep -vE ',"time":"'"$stamp"'","host":"'"$host"'"}$' "$work/out.jsonl" | head -n 1)
  [ -z "$other" ] || fail "a line without its time and this host ($host): $other"
}

count_lines() { normalised_output | grep -cFx -- "$1"; }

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

warn() {
  echo "{\"type\":\"T_MSG_WARN\",\"body\":{\"warn_type\":\"$1\",\"warn_count\":$2,\"warn_ip\":\"$client_ip\",\"warn_user\":\"$3\",\"warn_port\":\"$sshd_port\",\"warn_level\":1,\"warn_pid\":\"$4\",\"event_time\":\"STAMP\"}}"
}
record() {
  echo "{\"type\":\"T_MSG_LOGIN_INFO\",\"body\":{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":$1,\"ip\":\"$client_ip\",\"user\":\"$2\",\"port\":\"$sshd_port\",\"sport\":\"$3\",\"src_port\":\"$3\",\"port_list\":\"$ports\",\"success\":\"$4\",\"invalid_user\":\"$5\",\"pid\":\"PID\",\"event_time\":\"STAMP\",\"fingerprint\":\"N/A\"}}"
}

# The run every test makes against a running sshd and crackhost: seven
# failed logins of the user and one of an invalid user, then a good one.
# `between` (a function name, optional) runs after the first three.
# Checks the messages; `accepted_seen` is a function that tells whether
# sshd logged the accepted login.
login_scenario() {
  local between="${1:-}"
  ports=$(system_sshd_ports)
  sshd_port=${ports%%,*}
  failed_logins 3 "$user"
  wait_for 30 sum_is "$user" 3 ||
    fail "the merged failed attempts of $user do not add up to 3 (got $(failed_count_sum "$user"))"
  if [ -n "$between" ]; then "$between"; fi
  failed_logins 4 "$user" &
  local four=$!
  ssh_login "$invalid_user" "$password" && fail "a login of an invalid user succeeded"
  wait "$four" || fail "the failed logins did not all fail"
  say "made 8 failed logins"
  wait_for 30 sum_is "$user" 7 ||
    fail "the merged failed attempts of $user do not add up to 7 (got $(failed_count_sum "$user"))"
  wait_for 10 sum_is "$invalid_user" 1 ||
    fail "the merged failed attempts of $invalid_user do not add up to 1"

  ssh_login "$user" "$password"
  local status=$?
  wait_for 10 accepted_seen || fail "sshd did not accept the right password (ssh exit $status)"
  say "made 1 successful login (ssh exit $status)"
  success_record=$(record 1 "$user" CLIENTPORT 1 0)
  crack_ok=$(warn SSHCRACKOK 7 "$user" PID)
  login_warn=$(warn SSHLOGIN 1 "$user" PID)
  wait_for 10 has_line "$success_record" || fail "no login record for the successful login"
  wait_for 10 has_line "$login_warn" || fail "no SSHLOGIN warning after the successful login"
  stop_crackhost

  [ "$(normalised_output | head -n 1)" = '{"notice":"sys_login_config_error","code":0}' ] ||
    fail "the first line is not the start notice"
  expect_time_and_host
  [ "$(grep -c '"notice"' "$work/out.jsonl")" -eq 1 ] || fail "notices other than the start's"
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
  local entry name invalid merged line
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
}

# Every event_time is a classic syslog stamp (Mmm dd HH:MM:SS), none empty.
expect_classic_event_times() {
  local event_times
  event_times=$(sed -nE 's/.*"event_time":"([^"]*)".*/[\1]/p' "$work/out.jsonl" | sort -u)
  [ -n "$event_times" ] || fail "no event_time in the messages"
  echo "$event_times" | grep -cvE '^\[[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\]$' >/dev/null &&
    fail "event_time is not a syslog stamp: $(echo "$event_times" | tr '\n' ' ')"
  return 0
}

# Every pid of the login records is one of the given process ids.
expect_record_pids_in() {
  local known=" $* " pid
  for pid in $(grep -F '"type":"T_MSG_LOGIN_INFO"' "$work/out.jsonl" |
    sed -nE 's/.*"pid":"([^"]*)".*/\1/p' | sort -u); do
    [[ "$known" == *" $pid "* ]] || fail "login record with pid $pid, not one of sshd's ($*)"
  done
}
