#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop needs from it: the programs,
# the desktop entry, the icon in every hicolor size (each PNG really of its size), the AppStream
# metainfo, and the daily check's systemd user units naming the installed program. The desktop
# entry and the metainfo go through desktop-file-validate and appstreamcli where those are
# installed (each says so when it is not). The manual pages render without warnings, and
# systemd-analyze verifies the units where systemd is installed.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

id=example.quorvane.Update
for f in bin/qvupdate bin/qvpublish; do
  [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
# The window lives in a library of its own, which the installed program loads from the
# installation (not from the build folder) and opens, offscreen, ending once it is painted.
module=$(find "$prefix" -path '*/qvupdate/libqvupdate_desktop.so' | head -1)
[ -n "$module" ] || fail "the window's library is not installed"
home=$prefix/home
mkdir -p "$home"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state TMPDIR=$home \
  QT_QPA_PLATFORM=offscreen QVUPDATE_QUIT_WHEN_SHOWN=1 LD_DEBUG=files LD_DEBUG_OUTPUT=$home/ld \
  timeout 60 "$prefix/bin/qvupdate" >"$home/window.log" 2>&1 ||
  fail "the installed program opens no window: $(cat "$home/window.log")"
cat "$home"/ld.* | grep -q "file=$module " ||
  fail "the installed program did not load $module"
rm -rf "$home"
desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$metainfo" ] || fail "no metainfo"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry names another icon"
grep -qx "Exec=qvupdate" "$desktop" || fail "the desktop entry starts another program"
grep -q '^Name\[de\]=' "$desktop" || fail "the desktop entry has no German name"
grep -q '^Comment\[de\]=' "$desktop" || fail "the desktop entry has no German comment"
grep -q '<screenshot type="default">' "$metainfo" || fail "the metainfo has no screenshots"
grep -q '<release version=.*>' "$metainfo" && grep -q '<description>' "$metainfo" ||
  fail "the metainfo has no release notes"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch the desktop entry"

for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  python3 - "$png" "$size" <<'PY' || fail "$png is not a ${size}x${size} PNG"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
size = int(sys.argv[2])
ok = data[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", data[16:24]) == (size, size)
sys.exit(0 if ok else 1)
PY
done

service=$prefix/lib/systemd/user/qvupdate-check.service
timer=$prefix/lib/systemd/user/qvupdate-check.timer
[ -f "$service" ] && [ -f "$timer" ] || fail "no systemd user units"
grep -qx "ExecStart=$prefix/bin/qvupdate --check --notify --scheduled" "$service" ||
  fail "the service does not run the installed program: $(grep ExecStart "$service")"
grep -qx "SuccessExitStatus=10 20 3" "$service" ||
  fail "a newer build, an update or a policy that switched checks off would count as a failure"
grep -qx "OnCalendar=daily" "$timer" || fail "the timer is not daily"
grep -q "^RandomizedDelaySec=" "$timer" || fail "the timer has no random delay"
grep -qx "WantedBy=timers.target" "$timer" || fail "the timer cannot be enabled"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
else
  echo "desktop-file-validate is not installed: the desktop entry was not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
else
  echo "appstreamcli is not installed: the metainfo was not validated"
fi
for page in qvupdate qvpublish; do
  file=$prefix/share/man/man1/$page.1
  [ -f "$file" ] || fail "no manual page $page(1)"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page(1) renders with warnings: $warnings"
    MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "^NAME" || fail "$page(1) does not render"
  fi
done
if command -v man >/dev/null; then :; else echo "man is not installed: the pages were not rendered"; fi

if command -v systemd-analyze >/dev/null; then
  # The user manager's view of the units; man finds the installed page through MANPATH.
  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  XDG_RUNTIME_DIR=$runtime MANPATH=$prefix/share/man: \
    systemd-analyze verify --user "$service" "$timer" || fail "systemd-analyze verify"
  rm -rf "$runtime"
else
  echo "systemd-analyze is not installed: the units were not verified"
fi
echo "installation under a prefix: complete"
