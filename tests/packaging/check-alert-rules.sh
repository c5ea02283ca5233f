#!/usr/bin/env bash
# Checks the alerting rules with Prometheus's promtool: they load, their unit tests pass,
# and every alert of the rules file is raised by at least one of those tests.
# Usage: check-alert-rules.sh RULES TESTS
set -uo pipefail
rules=$1
tests=$2
if ! command -v promtool >/dev/null; then
  echo "skipped: promtool is missing (scripts/install-deps.sh test installs the Debian package prometheus)"
  exit 77
fi
status=0
promtool check rules "$rules" || status=1
promtool test rules "$tests" || status=1
# An alert nobody's test expects could be broken without anyone noticing.
tested=$(awk '
  /alertname:/ { name = $2 }
  /exp_labels:/ { print name }' "$tests" | sort -u)
for alert in $(sed -n 's/^ *- alert: *//p' "$rules"); do
  grep -qx "$alert" <<<"$tested" || {
    echo "FAIL: no test raises the alert $alert"
    status=1
  }
done
exit "$status"
