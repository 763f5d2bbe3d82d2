#!/usr/bin/env bash
# lintian on the Debian package of this build: no error and no warning
# (packaging/README says why the informational tags stay).
#   package_lintian.sh CPACK_CONFIG
source "$(dirname "$0")/e2e_lib.sh"

readonly cpack_config="$1"
need_tools lintian cpack
work=$(mktemp -d "${TMPDIR:-/tmp}/crack-lintian.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack -G DEB -B "$work" --config "$cpack_config" >"$work/cpack.out" 2>&1 ||
  { cat "$work/cpack.out"; fail "cpack failed"; }
deb=$(ls "$work"/*.deb)
# lintian says that it should not run as root; what it checks is the same.
lintian --display-info --fail-on error,warning "$deb" 2>&1 |
  grep -v 'running with root privileges is not recommended' >"$work/lintian.out"
status=${PIPESTATUS[0]}
cat "$work/lintian.out"
[ "$status" -eq 0 ] || fail "lintian found errors or warnings in $(basename "$deb")"
say "lintian: no error or warning in $(basename "$deb")"
