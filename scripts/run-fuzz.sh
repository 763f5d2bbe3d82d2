#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, and runs each for a bounded time
# (FUZZ_SECONDS, default 60) on a copy of its seed corpus, so the repository
# is not modified. Fails on any finding: a crash, a leak, a hang (-timeout)
# or memory past -rss_limit_mb. Prints how many inputs each target ran.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
dir="$root/build-fuzz"
targets=(fuzz_classify_line fuzz_syslog_conf fuzz_sshd_config fuzz_settings fuzz_tail_reader)

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCRACK_BUILD_FUZZ=ON -DCRACK_BUILD_TESTS=OFF -DCRACK_SANITIZE=address,undefined -DCRACK_WERROR=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

work="$(mktemp -d /tmp/crackfuzz-run.XXXXXX)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
summary=""
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus" "$work/artifacts-$target"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  echo "== $target: ${seconds}s"
  if ! (cd "$work" && "$dir/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -timeout=10 -max_len=8192 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts-$target/" "$corpus" >"$work/$target.log" 2>&1); then
    tail -n 60 "$work/$target.log"
    echo "fuzz: $target found a problem; the input is kept in build-fuzz/findings/$target"
    mkdir -p "$dir/findings/$target"
    cp "$work/artifacts-$target/"* "$dir/findings/$target/" 2>/dev/null || true
    exit 1
  fi
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || echo '?')"
  summary+="$target: $runs inputs in ${seconds}s, no finding"$'\n'
done
echo "== fuzzing done"
printf '%s' "$summary"
