#!/usr/bin/env bash
# Runs inside a throwaway root (see check-deb.sh): installs the package, checks what its
# maintainer scripts did, installs it again over an edited settings file, removes it and
# purges it. Prints FAIL lines and exits 1 if anything is wrong.
# Usage: install-in-root.sh DEB
set -uo pipefail
deb=$1
failures=0
Fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Fails unless PATH has the owner, group and octal mode given.
ExpectStat() {
  local got
  got=$(stat -c '%U %G %a' "$4" 2>/dev/null) || got="missing"
  [ "$got" = "$1 $2 $3" ] || Fail "$4 is '$got', expected '$1 $2 $3'"
}
AsUser() { setpriv --reuid="$1" --regid="$1" --init-groups -- sh -c "$2" 2>/dev/null; }
Dpkg() {
  local out
  out=$(DEBIAN_FRONTEND=noninteractive dpkg --force-confold "$@" 2>&1) || {
    Fail "dpkg $*:"
    echo "$out"
    return 1
  }
}

Dpkg -i "$deb" || exit 1

unit=/lib/systemd/system/lobbyd.service
[ -f "$unit" ] || unit=/usr/lib/systemd/system/lobbyd.service
unitUser=$(sed -n 's/^User=//p' "$unit")
IFS=: read -r name _ uid _ _ home shell < <(getent passwd "$unitUser") || Fail "no user '$unitUser' (the unit's User=)"
if [ -n "${uid:-}" ]; then
  [ "$uid" -lt 1000 ] || Fail "user $name has uid $uid, not a system uid"
  [ "$home" = /var/lib/lobbyd ] || Fail "user $name has home $home"
  case "$shell" in */nologin | */false) ;; *) Fail "user $name can log in with $shell" ;; esac
fi
getent group lobbyd >/dev/null || Fail "no group lobbyd"

ExpectStat root lobbyd 770 /etc/lobbyd
ExpectStat lobbyd lobbyd 640 /etc/lobbyd/lobbyd.ini
ExpectStat lobbyd lobbyd 750 /var/lib/lobbyd
ExpectStat lobbyd lobbyd 750 /var/lib/lobbyd/log

# What the service does as its user: rewrite its settings in place or by renaming a new
# file over them, and write its logs.
AsUser lobbyd 'printf "SoftVersion=7\r\n" >>/etc/lobbyd/lobbyd.ini' || Fail "lobbyd cannot rewrite its settings file"
AsUser lobbyd 'cp /etc/lobbyd/lobbyd.ini /etc/lobbyd/new && mv /etc/lobbyd/new /etc/lobbyd/lobbyd.ini' ||
  Fail "lobbyd cannot replace its settings file by renaming"
AsUser lobbyd 'touch /var/lib/lobbyd/log/access_test.txt' || Fail "lobbyd cannot write in /var/lib/lobbyd/log"
AsUser nobody 'cat /etc/lobbyd/lobbyd.ini' >/dev/null && Fail "other users can read the settings"

out=$(systemd-analyze verify --man=no "$unit" 2>&1) || Fail "installed unit fails verify: $out"
[ -z "$out" ] || Fail "installed unit: $out"
systemctl enable lobbyd.service >/dev/null 2>&1 || Fail "systemctl enable lobbyd.service failed"

# Installing again (an upgrade) keeps the edited settings and respects an owner the
# administrator has fixed.
dpkg-statoverride --update --add root lobbyd 0640 /etc/lobbyd/lobbyd.ini
Dpkg -i "$deb"
grep -q 'SoftVersion=7' /etc/lobbyd/lobbyd.ini || Fail "an upgrade lost the edited settings"
ExpectStat root lobbyd 640 /etc/lobbyd/lobbyd.ini
dpkg-statoverride --remove /etc/lobbyd/lobbyd.ini

Dpkg -r lobbyd
[ -e /usr/bin/lobbyd ] && Fail "remove left /usr/bin/lobbyd"
[ -e /etc/lobbyd/lobbyd.ini ] || Fail "remove took the settings file, which only purge may"
[ -d /var/lib/lobbyd/log ] || Fail "remove took the state directory, which only purge may"

Dpkg -P lobbyd
for path in /etc/lobbyd /var/lib/lobbyd /etc/systemd/system/multi-user.target.wants/lobbyd.service; do
  [ -e "$path" ] || [ -L "$path" ] && Fail "purge left $path"
done
getent passwd lobbyd >/dev/null || Fail "purge removed the user lobbyd, whose id files elsewhere may still carry"

[ "$failures" -eq 0 ] || exit 1
echo "install, upgrade, remove and purge in a throwaway root: ok"
