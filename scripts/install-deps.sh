#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh [build|package|test]   (package adds what building the
# Debian package needs, test adds what the test suite needs)
set -euo pipefail
what=${1:-build}
# libsystemd-dev: sd_notify, so the service tells systemd it is ready and alive.
packages=(g++ cmake ninja-build libboost1.81-dev libboost-json1.81-dev libc-ares-dev libsystemd-dev)
# libsodium-dev: argon2id for the operator accounts' passwords, BLAKE2b for their API tokens.
packages+=(libsodium-dev)
# scdoc renders the manual page lobbyd(8) from doc/lobbyd.8.scd; debhelper's snippets for
# the systemd unit go into the package's maintainer scripts (the build reads them when it
# is configured).
packages+=(scdoc debhelper)
# dpkg-shlibdeps works out the package's library dependencies.
if [ "$what" = package ] || [ "$what" = test ]; then
  packages+=(dpkg-dev)
fi
if [ "$what" = test ]; then
  packages+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev chromium fonts-ipafont-gothic)
  # systemd-analyze checks the service unit; the package's postinst runs adduser.
  packages+=(systemd adduser)
  # Debian's checker of the built package; man renders the manual page as operators see it.
  packages+=(lintian man-db)
fi
# Taken without what they recommend: the metrics tests need promtool and the Prometheus
# server, not the node exporter and its collectors that come along otherwise.
bare=()
if [ "$what" = test ]; then
  bare+=(prometheus)
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
missingBare=()
for package in "${bare[@]}"; do
  installed "$package" || missingBare+=("$package")
done
# Node.js may come from another source that bundles npm; only without both take Debian's.
if [ "$what" = test ] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ] || [ ${#missingBare[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]} ${missingBare[*]}"
  $sudo apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  [ ${#missingBare[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missingBare[@]}"
fi
