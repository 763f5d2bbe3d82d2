#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite four
# times: plainly; under AddressSanitizer with UndefinedBehaviorSanitizer;
# with clang, its lock-annotation checks and PCRE2; and under
# ThreadSanitizer. Then each fuzz target runs for a bounded time. Warnings
# are errors in every build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

# Every sysctl this script changes is put back as it was found, also when
# a suite fails or the script is interrupted: "NAME=VALUE" entries.
changed_sysctls=()
restore_sysctls() {
  local entry
  for entry in ${changed_sysctls[@]+"${changed_sysctls[@]}"}; do
    sysctl -q -w "$entry" >/dev/null || echo "run-tests: could not set $entry back" >&2
  done
  changed_sysctls=()
}
trap restore_sysctls EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# ThreadSanitizer cannot map its shadow memory with the kernel's largest
# address randomisation: lower it for its suite when we may, else run the
# suite without address randomisation when the system lets us.
tsan_prefix=()
prepare_tsan() {
  local bits
  bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)"
  [ "$bits" -gt 28 ] || return 0
  if [ "$(id -u)" -eq 0 ] && sysctl -q -w vm.mmap_rnd_bits=28 >/dev/null 2>&1; then
    changed_sysctls+=("vm.mmap_rnd_bits=$bits")
  elif setarch "$(uname -m)" -R true 2>/dev/null; then
    tsan_prefix=(setarch "$(uname -m)" -R)
  fi
}

# run_suite DIR [cmake options...]: builds DIR and runs its tests, under the
# command prefix in the array `prefix` when one is set.
run_suite() {
  local dir="$1"; shift
  echo "== $(basename "$dir")"
  "$root/scripts/build.sh" "$dir" "$@"
  (cd "$dir" && ${prefix[@]+"${prefix[@]}"} ctest --output-on-failure -j "$(nproc)" --timeout 600)
}

# run_suite_without_daemons DIR [cmake options...]: run_suite without the
# end-to-end tests against real daemons.
run_suite_without_daemons() {
  local dir="$1"; shift
  echo "== $(basename "$dir")"
  "$root/scripts/build.sh" "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600 -E '^e2e_')
}

prefix=()

run_suite "$root/build" -DCRACK_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-asan" -DCRACK_SANITIZE=address,undefined -DCRACK_WERROR=ON
# clang, with its lock-annotation checks as errors, on PCRE2 (the pattern
# library of hosts without PCRE 8.x). The daemon tests ran above.
CC=clang CXX=clang++ run_suite_without_daemons "$root/build-clang" -DCRACK_PCRE2=ON -DCRACK_WERROR=ON
prepare_tsan
prefix=(${tsan_prefix[@]+"${tsan_prefix[@]}"})
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite "$root/build-tsan" -DCRACK_SANITIZE=thread -DCRACK_WERROR=ON
prefix=()
restore_sysctls
# Fuzzing: each libFuzzer target for a bounded time (FUZZ_SECONDS, default 60)
# under AddressSanitizer and UndefinedBehaviorSanitizer; fails on any finding.
"$root/scripts/run-fuzz.sh"
echo "all suites passed"
