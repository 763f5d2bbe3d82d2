#!/usr/bin/env bash
# Installs Debian packages: install-deps.sh [detector|all]
#   detector  what building and running the detector needs
#   all       that and what the tests, fuzz targets and benchmarks need
#             (the default; CI uses it)
# Nothing is asked of apt when every package is already installed. As root
# apt-get runs directly; otherwise through sudo.
set -euo pipefail
detector=(
  cmake g++ make pkg-config
  libpcre3-dev rapidjson-dev libsimpleini-dev libsystemd-dev
)
tests=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev binutils
  openssh-server openssh-client rsyslog sshpass procps
  systemd systemd-journal-remote
  dpkg-dev util-linux
)
case "${1:-all}" in
  detector) packages=("${detector[@]}") ;;
  all) packages=("${detector[@]}" "${tests[@]}") ;;
  *) echo "usage: install-deps.sh [detector|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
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
echo "install-deps: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
