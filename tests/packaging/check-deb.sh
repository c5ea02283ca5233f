#!/usr/bin/env bash
# Checks the Debian package: lintian finds no error and no warning in it; its fields and
# dependencies, its files and their modes, the conffile, the maintainer scripts, and the
# unit and settings file it ships; then, where
# a throwaway root can be mounted (root and overlayfs), installs, upgrades, removes and
# purges it there with install-in-root.sh.
# Usage: check-deb.sh DEB VERSION
set -uo pipefail
deb=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
Fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! dpkg-deb -e "$deb" "$work/control" || ! dpkg-deb -x "$deb" "$work/data"; then
  echo "FAIL: $deb does not unpack"
  exit 1
fi
root=$work/data

# Debian's own checker: an error or a warning fails, information tags are shown.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --display-info "$deb" || Fail "lintian reports errors or warnings (above)"
else
  Fail "lintian is missing (scripts/install-deps.sh test installs it)"
fi

# Fields.
Field() { dpkg-deb -f "$deb" "$1"; }
[ "$(Field Package)" = lobbyd ] || Fail "Package is '$(Field Package)'"
[ "$(Field Version)" = "$version" ] || Fail "Version is '$(Field Version)', the project's is $version"
[ "$(Field Architecture)" = "$(dpkg --print-architecture)" ] || Fail "Architecture is '$(Field Architecture)'"
depends=" $(Field Depends | tr -d ' ' | tr ',|' '  ') "
depends=$(sed -E 's/\([^)]*\)//g' <<<"$depends")
[[ $depends == *" adduser "* ]] || Fail "Depends lacks adduser, which postinst runs"
# Every library the program loads must come from a package it depends on.
mapfile -t sonames < <(readelf -d "$root/usr/bin/lobbyd" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ ${#sonames[@]} -gt 0 ] || Fail "usr/bin/lobbyd names no shared libraries; is it a program?"
holders=$(dpkg -S "${sonames[@]/#/*/}" 2>/dev/null)
for soname in "${sonames[@]}"; do
  owners=$(awk -v tail="/$soname" 'substr($0, length($0) - length(tail) + 1) == tail' <<<"$holders" | sed 's/: .*//; s/,/ /g')
  found=no
  for owner in $owners; do
    [[ $depends == *" ${owner%%:*} "* ]] && found=yes
  done
  [ "$found" = yes ] || Fail "Depends names no package of $soname (here from: ${owners:-none})"
done

# Files, with modes and owners: exactly these, nothing built for tests or benchmarks.
unitPath=""
for candidate in lib/systemd/system/lobbyd.service usr/lib/systemd/system/lobbyd.service; do
  [ -f "$root/$candidate" ] && unitPath=$candidate && break
done
[ -n "$unitPath" ] || Fail "no lobbyd.service in a systemd unit directory"
expected=$(sort <<EOF_FILES
-rwxr-xr-x root/root ./usr/bin/lobbyd
-rw-r--r-- root/root ./${unitPath:-lib/systemd/system/lobbyd.service}
-rw-r--r-- root/root ./etc/lobbyd/lobbyd.ini
-rw-r--r-- root/root ./usr/share/doc/lobbyd/README.md
-rw-r--r-- root/root ./usr/share/doc/lobbyd/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/lobbyd/copyright
-rw-r--r-- root/root ./usr/share/man/man8/lobbyd.8.gz
-rw-r--r-- root/root ./usr/share/lobbyd/lobbyd-alerts.yml
EOF_FILES
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)
[ "$actual" = "$expected" ] || Fail "files differ from the expected list:
$(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]')"

# Control files.
[ "$(cat "$work/control/conffiles" 2>/dev/null)" = /etc/lobbyd/lobbyd.ini ] ||
  Fail "conffiles is '$(cat "$work/control/conffiles" 2>/dev/null)', expected /etc/lobbyd/lobbyd.ini"
for script in postinst prerm postrm; do
  file=$work/control/$script
  if [ ! -f "$file" ]; then
    Fail "no $script"
    continue
  fi
  [ "$(stat -c %a "$file")" = 755 ] || Fail "$script has mode $(stat -c %a "$file")"
  sh -n "$file" || Fail "$script does not parse"
  grep -q '#DEBHELPER#' "$file" && Fail "$script still holds #DEBHELPER#: the unit's snippets were not put in"
done
# The unit's handling is debhelper's: no enable and no start on install, restart on upgrade.
grep -q 'deb-systemd-invoke try-restart lobbyd.service' "$work/control/postinst" 2>/dev/null ||
  Fail "postinst does not restart a running service on upgrade with deb-systemd-invoke"
grep -q 'deb-systemd-helper enable lobbyd.service' "$work/control/postinst" &&
  ! grep -q 'was-enabled lobbyd.service' "$work/control/postinst" &&
  Fail "postinst enables the service unconditionally; it must wait for its settings"
grep -q 'deb-systemd-invoke stop lobbyd.service' "$work/control/prerm" 2>/dev/null ||
  Fail "prerm does not stop the service on removal with deb-systemd-invoke"

# The changelog is the project version's.
changelogVersion=$(zcat "$root/usr/share/doc/lobbyd/changelog.gz" 2>/dev/null | sed -n '1s/^lobbyd (\([^)]*\)).*/\1/p')
[ "$changelogVersion" = "$version" ] || Fail "changelog.gz starts with version '$changelogVersion', the project's is $version"

# The unit runs the packaged program on the packaged settings, and may write where
# those settings are.
unit=$root/${unitPath:-missing}
if [ -f "$unit" ]; then
  read -r program option settings _ < <(sed -n 's/^ExecStart=//p' "$unit")
  [ -x "$root$program" ] || Fail "ExecStart runs $program, which the package does not hold"
  [ "$option $settings" = "--settings /etc/lobbyd/lobbyd.ini" ] ||
    Fail "ExecStart does not pass --settings /etc/lobbyd/lobbyd.ini"
  grep -Eq "^ReadWritePaths=(.* )?$(dirname "$settings")( |$)" "$unit" ||
    Fail "the unit does not let the service write $(dirname "$settings"), where the settings dialog saves"
  # A reload is refused, with its reason, when the files do not pass the check.
  sed -n 's/^ExecReload=//p' "$unit" | head -1 | grep -qx "$program --check --settings $settings" ||
    Fail "the first ExecReload does not run $program --check --settings $settings"
fi

# The settings file: LF line ends (the server reads them as it reads its own CR LF, and
# sed and grep work on them), key=value lines with keys the server knows, comments that
# cannot be taken for settings, and a retention for the logs.
ini=$root/etc/lobbyd/lobbyd.ini
# Every key the server reads, the limits' included.
knownKeys=" SoftVersion DNSFlag CharLimit AutoServer ServerCGI ServerName ServerAdminName ServerAdminMail
  ServerAdminHP ServerAutoIP ServerComment MaxNameBytes MaxLineBytes MaxConnectionsPerAddress LoginTimeout
  RelayBindTimeout RelayWaitTimeout MessageRate LoginRate MemoryBudget MetricsAddress StatusCoalesceMs StatusBytesPerSecond ConnectRate
  AccessLogBytesPerAddress LogRetentionDays BroadcastBytesPerSecond MaxUnboundRelayConnections OperatorName ModeratorBanMaxMinutes "
knownKeys=$(tr -s ' \n' '  ' <<<"$knownKeys")
if [ -f "$ini" ]; then
  LC_ALL=C grep -q '[^[:print:][:space:]]' "$ini" &&
    Fail "lobbyd.ini holds non-ASCII bytes; it is read as Shift-JIS, so keep the example in ASCII"
  lineNumber=0
  softVersion=""
  while IFS= read -r line || [ -n "$line" ]; do
    lineNumber=$((lineNumber + 1))
    if [[ $line == *$'\r'* ]] && [ -z "${crLine:-}" ]; then
      crLine=$lineNumber
      Fail "lobbyd.ini line $lineNumber (and maybe more) holds a CR; the example has LF line ends"
    fi
    case "$line" in
      "" | "#"*)
        [[ $line != *=* ]] || Fail "lobbyd.ini line $lineNumber is a comment holding '=', read as a setting"
        ;;
      *=*)
        key=${line%%=*}
        [[ $knownKeys == *" $key "* ]] || Fail "lobbyd.ini line $lineNumber sets the unknown key '$key'"
        [ "$key" = SoftVersion ] && [ -z "$softVersion" ] && softVersion=${line#*=}
        ;;
      *)
        Fail "lobbyd.ini line $lineNumber is neither a comment nor a setting: '$line'"
        ;;
    esac
  done <"$ini"
  [[ $softVersion =~ ^-?[0-9]+$ ]] || Fail "lobbyd.ini gives no whole number for SoftVersion, which the server requires"
  grep -qx 'LogRetentionDays=90' "$ini" || Fail "lobbyd.ini does not keep the logs 90 days (LogRetentionDays=90)"
  # The server's own check passes it without a warning, in a working directory with log/.
  checkDir=$(mktemp -d)
  mkdir "$checkDir/log"
  report=$(cd "$checkDir" && "$root/usr/bin/lobbyd" --check --settings "$ini" 2>&1) || Fail "lobbyd --check refuses lobbyd.ini: $report"
  grep -q 'no errors, no warnings' <<<"$report" || Fail "lobbyd --check warns of lobbyd.ini: $report"
  rm -rf "$checkDir"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s) in the package's contents"
  exit 1
fi
echo "package contents: ok"

# Install in a throwaway root: an overlay over this system in a mount namespace of its
# own, so nothing reaches the real /etc or /var.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing needs root (the throwaway root is an overlay mount)"
  exit 0
fi
mkdir -p "$work/upper" "$work/overlay-work" "$work/root"
cp "$deb" "$work/upper/lobbyd.deb"
cp "$here/install-in-root.sh" "$work/upper/install-in-root.sh"
unshare --mount --propagation private bash -s "$work" <<'EOF_ROOT'
work=$1
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$work/root" 2>/dev/null || exit 77
mount --bind /dev "$work/root/dev" && mount --bind /proc "$work/root/proc" || exit 77
exec chroot "$work/root" /bin/bash /install-in-root.sh /lobbyd.deb
EOF_ROOT
status=$?
if [ "$status" -eq 77 ]; then
  echo "skipped: no throwaway root could be mounted (overlayfs in a mount namespace); install not tried"
  exit 0
fi
exit "$status"
