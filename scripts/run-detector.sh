#!/usr/bin/env bash
# Installs what the detector needs to build and run, builds it (once; again
# only when a source has changed) and monitors this machine's login logs
# until Ctrl-C. Extra arguments go to `crackhost run`. Standard output holds
# only crackhost's messages: the build's output goes to build-detector/build.log.
# Its own build tree, without tests, so that the test command's tree keeps
# its tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-detector"
log="$dir/build.log"
stamp="$dir/.built"
"$root/scripts/install-deps.sh" detector >&2

# A build is needed when none finished yet or a file it is made of is newer.
needs_build() {
  [ -x "$dir/tools/crackhost" ] && [ -e "$stamp" ] || return 0
  [ -n "$(find "$root/CMakeLists.txt" "$root/host" "$root/module" "$root/tools" "$root/packaging" \
    -newer "$stamp" -print -quit)" ]
}
if needs_build; then
  mkdir -p "$dir"
  echo "run-detector: building crackhost in $dir (output in $log)" >&2
  # Stamped with the time the build began: a file changed during it is newer.
  touch "$stamp.new"
  if ! "$root/scripts/build.sh" "$dir" -DCRACK_BUILD_TESTS=OFF >"$log" 2>&1; then
    echo "run-detector: the build failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  mv "$stamp.new" "$stamp"
fi
exec "$dir/tools/crackhost" run "$@"
