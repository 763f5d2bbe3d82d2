#!/usr/bin/env bash
# Installs what the detector needs, builds it and monitors this machine's
# login logs until Ctrl-C. Extra arguments go to `crackhost run`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCRACK_BUILD_TESTS=OFF
exec "$root/build/tools/crackhost" run "$@"
