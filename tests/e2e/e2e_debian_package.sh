#!/usr/bin/env bash
# The Debian package as an operator meets it on a fresh Debian 12, in a
# root made by debootstrap: apt installs it (pulling in no syslog daemon),
# crackhost runs there, an upgrade to a newer package whose switches file
# changed keeps the operator's edit, and a purge removes the configuration
# and what the service wrote.
#   e2e_debian_package.sh CPACK_CONFIG CACHE_DIR
# CPACK_CONFIG is the build tree's CPackConfig.cmake; CACHE_DIR keeps the
# debootstrapped root as a tar file (remade after 30 days), so a rerun only
# unpacks it. Root only; skipped when the Debian mirror cannot be reached.
# CRACK_DEBIAN_MIRROR names the mirror; by default it is the first one in
# apt's sources.
source "$(dirname "$0")/e2e_lib.sh"

readonly cpack_config="$1"
readonly cache_dir="$2"
readonly suite=bookworm
readonly cache_tar="$cache_dir/$suite-minbase.tar"

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot and mounts)"
need_tools debootstrap wget chroot cpack dpkg-deb tar
enter_private_namespace "$@"

# The first Debian archive of apt's sources (one-line or deb822 form) that
# is not the security archive.
apt_mirror() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {
           if ($(i + 1) !~ /-security$/) { print $i; exit } break } }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         { uri = ""; suites = ""
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) { split($i, a, " "); uri = a[2] }
             if ($i ~ /^Suites:/) suites = $i
           }
           if (uri != "" && suites !~ /-security/) print uri }' "$file"
  done
}
mirror="${CRACK_DEBIAN_MIRROR:-$(apt_mirror | grep -m1 '/debian/\?$' || true)}"
mirror="${mirror:-http://deb.debian.org/debian}"
wget -q -T 15 -t 1 -O /dev/null "$mirror/dists/$suite/Release" ||
  skip "the Debian mirror $mirror cannot be reached (set CRACK_DEBIAN_MIRROR)"

work=$(mktemp -d "${TMPDIR:-/tmp}/crack-deb.XXXXXX")
root="$work/root"
dump_more() {
  local file
  for file in "$work"/*.out; do [ -f "$file" ] && { echo "--- $file"; tail -n 30 "$file"; }; done
}
# The root's mounts go first, so that removing the work directory cannot
# reach into them.
trap 'umount -l "$root/dev/pts" "$root/proc" 2>/dev/null; cleanup' EXIT
trap 'exit 1' INT TERM

# The cached root, made once: debootstrap's minimal Debian 12.
mkdir -p "$cache_dir"
if [ -f "$cache_tar" ] && [ -n "$(find "$cache_tar" -mtime +30)" ]; then rm -f "$cache_tar"; fi
if [ ! -f "$cache_tar" ]; then
  say "debootstrap $suite from $mirror (cached in $cache_tar)"
  debootstrap --variant=minbase "$suite" "$work/fresh" "$mirror" >"$work/debootstrap.out" 2>&1 ||
    fail "debootstrap failed"
  tar -C "$work/fresh" -cf "$cache_tar.partial" . || fail "cannot write $cache_tar"
  mv "$cache_tar.partial" "$cache_tar"
  rm -rf --one-file-system "$work/fresh"
fi
mkdir "$root"
tar -C "$root" -xf "$cache_tar" || fail "cannot unpack $cache_tar"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# Nothing installed here starts a daemon.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc" || fail "cannot mount /proc in the root"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" || true

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"; }
apt_in_root() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$@"
}
status_of() { in_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true; }

# The package of this build, and a newer one whose switches file changed.
cpack -G DEB -B "$work/packages" --config "$cpack_config" >"$work/cpack.out" 2>&1 ||
  fail "cpack failed"
first=$(ls "$work"/packages/*.deb)
version=$(dpkg-deb -f "$first" Version)
dpkg-deb -R "$first" "$work/newer" || fail "cannot unpack $first"
sed -i "s/^Version: .*/Version: $version+1/" "$work/newer/DEBIAN/control"
echo "# Shipped with a newer package." >>"$work/newer/etc/crackhost/switches"
if grep -q ' etc/crackhost/switches$' "$work/newer/DEBIAN/md5sums"; then
  sed -i '/ etc\/crackhost\/switches$/d' "$work/newer/DEBIAN/md5sums"
  (cd "$work/newer" && md5sum etc/crackhost/switches) >>"$work/newer/DEBIAN/md5sums"
fi
dpkg-deb --root-owner-group -b "$work/newer" "$root/tmp/crackhost-newer.deb" >/dev/null ||
  fail "cannot build the newer package"
cp "$first" "$root/tmp/crackhost.deb"

say "install $version with apt"
apt_in_root update >"$work/apt-update.out" 2>&1 || fail "apt-get update failed in the root"
apt_in_root install /tmp/crackhost.deb >"$work/install.out" 2>&1 || fail "apt cannot install the package"
[ "$(status_of crackhost)" = "install ok installed" ] || fail "crackhost is not installed"
for package in rsyslog system-log-daemon; do
  [ "$(status_of "$package")" != "install ok installed" ] || fail "installing pulled in $package"
done
[ -f "$root/usr/lib/systemd/system/crackhost.service" ] || fail "no unit installed"
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/crackhost.service" ] ||
  fail "the unit was enabled at installation"
[ -e "$root/var/lib/systemd/deb-systemd-helper-enabled/crackhost.service.dsh-also" ] ||
  fail "the unit is not known to deb-systemd-helper"

[ "$(in_root crackhost --version)" = "crackhost $version" ] || fail "crackhost --version"
{
  for port in 50001 50002 50003 50004 50005 50006; do
    echo "Mar  5 10:01:0${port: -1} web1 sshd[4242]: Failed password for root from 192.0.2.7 port $port ssh2"
  done
  echo "Mar  5 10:01:09 web1 sshd[4250]: Accepted password for root from 192.0.2.7 port 50007 ssh2"
} >"$root/tmp/auth.log"
in_root crackhost replay /tmp/auth.log >"$work/replay.out" 2>"$work/replay-err.out" ||
  fail "crackhost replay failed in the root"
grep -q '"warn_type":"SSHCRACK","warn_count":6,"warn_ip":"192.0.2.7"' "$work/replay.out" ||
  fail "replay in the root did not warn at count 6"
grep -q '"warn_type":"SSHLOGIN"' "$work/replay.out" || fail "replay in the root saw no login"

# The operator's edit, and what a running service would have left.
echo "login_report_period=30" >>"$root/etc/crackhost/switches"
mkdir -p "$root/var/lib/crackhost" "$root/var/log/crackhost"
echo '{"notice":"sys_login_config_error","code":0}' >"$root/var/log/crackhost/messages.jsonl"
: >"$root/var/lib/crackhost/state"

say "upgrade to $version+1"
apt_in_root install /tmp/crackhost-newer.deb >"$work/upgrade.out" 2>&1 || fail "the upgrade failed"
[ "$(in_root dpkg-query -W -f='${Version}' crackhost)" = "$version+1" ] || fail "not upgraded"
grep -qx 'login_report_period=30' "$root/etc/crackhost/switches" ||
  fail "the upgrade lost the operator's edit of the switches file"
grep -q 'Shipped with a newer package' "$root/etc/crackhost/switches.dpkg-dist" ||
  fail "the newer switches file is not beside the operator's as switches.dpkg-dist"
[ "$(in_root crackhost --version)" = "crackhost $version" ] || fail "crackhost --version after the upgrade"

say "purge"
apt_in_root purge crackhost >"$work/purge.out" 2>&1 || fail "the purge failed"
status="$(status_of crackhost)"
[ -z "$status" ] || [[ "$status" == *" not-installed" ]] || fail "after the purge: $status"
for path in /etc/crackhost /var/lib/crackhost /var/log/crackhost /usr/lib/crackhost \
  /usr/bin/crackhost /etc/logrotate.d/crackhost \
  /var/lib/systemd/deb-systemd-helper-enabled/crackhost.service.dsh-also; do
  [ ! -e "$root$path" ] || fail "the purge left $path"
done
say "installed, ran, upgraded with the operator's switches kept, and purged in Debian 12"
