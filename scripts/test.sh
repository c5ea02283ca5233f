#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the suite (with the manual page's
# rendering, the alerting rules' unit tests and the log retention), the Debian package
# (lintian with no error or warning, its contents, and an install in a throwaway root),
# the console's browser tests, the
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and a short fuzzing
# run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
jobs=$(nproc)

echo "== build and test"
# With LOBBYD_WERROR a new compiler warning fails the build, and so the run.
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOBBYD_WERROR=ON >/dev/null
cmake --build "$root/build/test" -j "$jobs"
ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs"

echo "== Debian package"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/test/CMakeCache.txt")
rm -f "$root"/build/test/lobbyd_*.deb
cmake --build "$root/build/test" --target package
"$root/tests/packaging/check-deb.sh" "$root"/build/test/lobbyd_"$version"_*.deb "$version"

echo "== browser tests of the operator console"
"$root/tests/console/browser/run.sh" "$root/build/test/lobbyd"

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLOBBYD_SANITIZE=ON -DLOBBYD_BENCH=OFF -DLOBBYD_WERROR=ON >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"

echo "== fuzz the framing"
"$root/fuzz/run.sh" "$root/build/fuzz"
