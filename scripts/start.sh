#!/usr/bin/env bash
# Installs what is missing, builds lobbyd and starts it in the current directory, which
# holds its settings (lobbyd.ini), the console's token, the deny list and log/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOBBYD_BENCH=OFF -DLOBBYD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target lobbyd
# The server never makes log/ itself; without it every login would fail.
mkdir -p log
exec "$root/build/release/lobbyd" --settings ./lobbyd.ini
