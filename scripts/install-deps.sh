#!/usr/bin/env bash
# Installs Debian packages: install-deps.sh [detector|all]
#   detector  what building and running the detector needs
#   all       that and what the tests, fuzz targets and benchmarks need
#             (the default; CI uses it)
# Nothing is asked of apt when every package is already installed. As root
# apt-get runs directly; otherwise through sudo.
set -euo pipefail
# The pattern library: PCRE 8.x (libpcre3-dev) where Debian still has it
# (12 and older), else PCRE2 (Debian 13 has only that); the build takes
# whichever it finds. Written as "pcre" here and chosen below.
detector=(
  cmake g++ make pkg-config
  pcre rapidjson-dev libsimpleini-dev libsystemd-dev prometheus-cpp-dev
  libsqlite3-dev libnftables-dev
)
tests=(
  libpcre2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev binutils
  openssh-server openssh-client rsyslog sshpass procps
  systemd systemd-journal-remote
  prometheus iproute2 curl
  dpkg-dev util-linux debootstrap lintian
  nftables
)
case "${1:-all}" in
  detector) packages=("${detector[@]}") ;;
  all) packages=("${detector[@]}" "${tests[@]}") ;;
  *) echo "usage: install-deps.sh [detector|all]" >&2; exit 2 ;;
esac

# The checks read a command's whole output into a variable before matching
# it: a "cmd | grep -q" pipeline fails under pipefail when grep stops
# reading early and cmd dies of SIGPIPE (status 141).
installed() {
  local status
  status="$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" || return 1
  [ "$status" = "install ok installed" ]
}
# True when apt can install PCRE 8.x here (from the package lists apt has).
pcre3_available() {
  local policy
  policy="$(LC_ALL=C apt-cache policy libpcre3-dev 2>/dev/null)" || return 1
  [[ "$policy" =~ Candidate:\ [0-9] ]]
}
# "pcre" is met by PCRE 8.x, or by PCRE2 where apt has no PCRE 8.x.
pcre_installed() {
  installed libpcre3-dev || { installed libpcre2-dev && ! pcre3_available; }
}
missing=()
for package in "${packages[@]}"; do
  if [ "$package" = pcre ]; then
    pcre_installed || missing+=(pcre)
  elif ! installed "$package"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
for i in "${!missing[@]}"; do
  if [ "${missing[$i]}" = pcre ]; then
    if pcre3_available; then missing[$i]=libpcre3-dev; else missing[$i]=libpcre2-dev; fi
  fi
done
echo "install-deps: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
