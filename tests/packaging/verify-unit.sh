#!/usr/bin/env bash
# Checks the service unit with systemd-analyze verify.
# Usage: verify-unit.sh UNIT BINARY
# Verify requires the programs of ExecStart and ExecReload to exist, and /usr/bin/lobbyd is
# not installed here, so it checks a copy that runs BINARY instead. Any output fails the test: verify
# only warns, and still succeeds, about a misspelt key, which systemd would then ignore.
set -euo pipefail
unit=$1
binary=$(realpath "$2")
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is missing (scripts/install-deps.sh test installs systemd)"
  exit 77
fi
if ! grep -q '^ExecStart=/usr/bin/lobbyd ' "$unit"; then
  echo "FAIL: ExecStart does not run /usr/bin/lobbyd, the program the package installs"
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed -E "s|^(Exec[A-Za-z]+)=/usr/bin/lobbyd |\1=$binary |" "$unit" >"$dir/lobbyd.service"
status=0
output=$(systemd-analyze verify --man=no "$dir/lobbyd.service" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  echo "FAIL: systemd-analyze verify (status $status):"
  echo "$output"
  exit 1
fi
echo "systemd-analyze verify: clean"
