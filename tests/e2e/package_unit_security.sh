#!/usr/bin/env bash
# The unit as the Debian package installs it, rated by systemd-analyze
# security in a throw-away root: an exposure of at most 3.0 (packaging/README
# says what each remaining point would break).
#   package_unit_security.sh CPACK_CONFIG
source "$(dirname "$0")/e2e_lib.sh"

readonly cpack_config="$1"
readonly max_exposure=3.0
need_tools systemd-analyze cpack dpkg-deb
work=$(mktemp -d "${TMPDIR:-/tmp}/crack-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack -G DEB -B "$work/packages" --config "$cpack_config" >"$work/cpack.out" 2>&1 ||
  { cat "$work/cpack.out"; fail "cpack failed"; }
dpkg-deb -x "$work"/packages/*.deb "$work/root" || fail "cannot unpack the package"
systemd-analyze security --offline=yes --root="$work/root" crackhost.service >"$work/security.out" 2>&1
grep -v '✓' "$work/security.out"
exposure=$(sed -n 's/.*Overall exposure level for crackhost.service: \([0-9.]*\).*/\1/p' "$work/security.out")
[ -n "$exposure" ] || fail "systemd-analyze gave no exposure"
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }' ||
  fail "the unit's exposure is $exposure, more than $max_exposure"
say "the installed unit's exposure is $exposure (at most $max_exposure)"
