#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh [build|package|test]   (package adds what building the
# Debian package needs, test adds what the test suite needs)
set -euo pipefail
what=${1:-build}
packages=(g++ cmake ninja-build libboost1.81-dev libboost-json1.81-dev libc-ares-dev)
# dpkg-shlibdeps works out the package's library dependencies.
if [ "$what" = package ] || [ "$what" = test ]; then
  packages+=(dpkg-dev)
fi
if [ "$what" = test ]; then
  packages+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev chromium fonts-ipafont-gothic)
  # systemd-analyze checks the service unit; the package's postinst runs adduser.
  packages+=(systemd adduser)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# Node.js may come from another source that bundles npm; only without both take Debian's.
if [ "$what" = test ] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
