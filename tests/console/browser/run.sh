#!/usr/bin/env bash
# Browser tests of the operator console and its operations page: tests/console/browser/run.sh path/to/lobbyd
# Installs playwright-core and eslint from the lock file, lints the console's scripts
# (src/console/web), then drives Debian's chromium (/usr/bin/chromium, or $CHROMIUM).
# The tests start lobbyd on its own ports (5722, 5723, 5724), which must be free.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lobbyd=$(realpath "${1:?usage: run.sh path/to/lobbyd}")
cd "$here"
npm ci --no-audit --no-fund --loglevel=error
npm run --silent lint
LOBBYD="$lobbyd" exec node --test --test-concurrency=1 chartlabels.test.mjs console.test.mjs ops.test.mjs layout.test.mjs
