#!/usr/bin/env bash
# Installs what the detector needs, builds it and monitors this machine's
# login logs until Ctrl-C. Extra arguments go to `crackhost run`.
# Its own build tree, without tests, so that the test command's tree keeps
# its tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-detector" -DCRACK_BUILD_TESTS=OFF
exec "$root/build-detector/tools/crackhost" run "$@"
