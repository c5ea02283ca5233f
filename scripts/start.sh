#!/usr/bin/env bash
# Installs what is missing, builds lobbyd and starts it in the current directory, which
# holds its settings (lobbyd.ini), the console's token, the deny list and log/.
#
#   scripts/start.sh [--soft-version N]
#
# On a first run (no ./lobbyd.ini yet), --soft-version N writes ./lobbyd.ini from
# packaging/lobbyd.ini with SoftVersion=N (your clients' version), so the server listens
# at once; without it the server first waits for its settings dialog in the console.
# A settings file that is there already is never changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/start.sh [--soft-version N]"
softVersion=""
softVersionGiven=""
while [ $# -gt 0 ]; do
  case "$1" in
    --soft-version)
      [ $# -ge 2 ] || { echo "start.sh: --soft-version needs N ($usage)" >&2; exit 2; }
      softVersion=$2
      softVersionGiven=1
      shift 2
      ;;
    --soft-version=*)
      softVersion=${1#*=}
      softVersionGiven=1
      shift
      ;;
    -h | --help)
      echo "$usage"
      exit 0
      ;;
    *)
      echo "start.sh: unknown argument '$1' ($usage)" >&2
      exit 2
      ;;
  esac
done
# A decimal whole number the server takes (it is checked again at start).
if [ -n "$softVersionGiven" ] && ! [[ $softVersion =~ ^-?[0-9]{1,9}$ ]]; then
  echo "start.sh: --soft-version takes your clients' version as a whole number, not '$softVersion'" >&2
  exit 2
fi

"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOBBYD_BENCH=OFF -DLOBBYD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target lobbyd
# The server never makes log/ itself; without it every login would fail.
mkdir -p log
if [ ! -e lobbyd.ini ] && [ -n "$softVersion" ]; then
  sed "s/^SoftVersion=.*/SoftVersion=$softVersion/" "$root/packaging/lobbyd.ini" >lobbyd.ini.new
  mv lobbyd.ini.new lobbyd.ini
  echo "start.sh: wrote ./lobbyd.ini from packaging/lobbyd.ini with SoftVersion=$softVersion; edit it, or use the console's settings dialog" >&2
elif [ ! -e lobbyd.ini ]; then
  echo "start.sh: no ./lobbyd.ini yet: the server waits for its settings dialog in the console (scripts/start.sh --soft-version N writes the file instead)" >&2
elif [ -n "$softVersion" ]; then
  echo "start.sh: ./lobbyd.ini is there already and stays as it is; --soft-version is not applied" >&2
fi
echo "start.sh: the console is http://127.0.0.1:5723/ on this machine, with the token in $PWD/console.token;" \
  "from another machine, tunnel to it first: ssh -L 5723:127.0.0.1:5723 $(hostname)" >&2
exec "$root/build/release/lobbyd" --settings ./lobbyd.ini
