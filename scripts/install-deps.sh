#!/usr/bin/env bash
# Installs the Debian packages the detector, its tests and its tools need.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  libpcre3-dev rapidjson-dev libsimpleini-dev libsystemd-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev binutils
  openssh-server openssh-client rsyslog sshpass procps
  systemd systemd-journal-remote util-linux
)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
