#!/usr/bin/env bash
# Checks an installed tree and runs the installed program from it:
#   install_test.sh BUILD_DIR
#       installs the build into a scratch prefix first (cmake --install);
#   install_test.sh --installed PREFIX BUILT_FOR
#       takes PREFIX as a scratch copy of what was installed for the prefix
#       BUILT_FOR (scripts/package: the package's /usr, unpacked), which the
#       test changes: it moves the windowed module away at its end, unless
#       BUILT_FOR holds a module (the package installed), which the program
#       would fall back to.
# Every file of tests/installed_files.sh must be there. The desktop entry,
# the watch's autostart entry, the AppStream metadata and the systemd user
# units are validated with
# their own tools where these are installed, and the xscreensaver
# description is read. Then -D runs through xscreensaver's link to the
# program against the demo site, and the settings dialog opens the way the
# desktop entry and that link open it and closes with Esc and Enter on the X
# display of $DISPLAY. The installed --watch loads its module. Without its
# windowed module the installed program's dialog fails in one line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/shell_test.sh"
. "$here/scratch_settings.sh"
. "$here/installed_files.sh"
[ -n "${DISPLAY:-}" ] || fail "needs an X display: run under xvfb-run"

if [ "${1:-}" = --installed ]; then
  prefix=${2:?usage: install_test.sh --installed PREFIX BUILT_FOR}
  built_for=${3:?usage: install_test.sh --installed PREFIX BUILT_FOR}
else
  build=${1:?usage: install_test.sh BUILD_DIR}
  prefix=$tmp/prefix
  built_for=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi

# Every file in its place, each entry of the list matched once.
mapfile -t files < <(cd "$prefix" && find . \( -type f -o -type l \) |
                       sed 's|^\./||' | talvenna_installed_files) ||
  fail "not installed as listed in tests/installed_files.sh"
for f in "${files[@]}"; do
  case $f in
    lib*/talvenna-saver/talvenna-windows.so) module=$prefix/$f ;;
    share/man/man1/*) page=$prefix/$f ;;
    */systemd/user/*-download.service) service=$prefix/$f ;;
    */systemd/user/*.timer) timer=$prefix/$f ;;
    */systemd/user/*-watch.service) watch_service=$prefix/$f ;;
  esac
done
program=$prefix/bin/talvenna-saver
hack=$prefix/libexec/xscreensaver/talvenna-saver
desktop=$prefix/share/applications/talvenna-saver.desktop
metainfo=$prefix/share/metainfo/example.talvenna.Saver.metainfo.xml
autostart=$prefix/share/talvenna-saver/talvenna-saver-watch.desktop
[ -x "$program" ] && [ ! -L "$program" ] || fail "the program is not executable"

# The desktop entry opens the dialog and names the icon of the hicolor theme;
# the metadata names the entry and the same icon.
grep -qx 'Exec=talvenna-saver /c' "$desktop" || fail "no Exec line for /c"
grep -qx 'Icon=talvenna-saver' "$desktop" || fail "no Icon line"
# The watch's autostart entry starts the watch of the program installed for
# BUILT_FOR and shows in no menu; no file of the install starts it for
# every account (/etc/xdg/autostart).
grep -qx "Exec=$built_for/bin/talvenna-saver --watch" "$autostart" ||
  fail "the autostart entry does not run --watch of $built_for/bin/talvenna-saver"
grep -qx 'NoDisplay=true' "$autostart" || fail "the autostart entry shows in menus"
[ -z "$(cd "$prefix" && find . -path '*/xdg/autostart/*')" ] ||
  fail "an autostart entry for every account is installed"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "invalid desktop entry"
  desktop-file-validate "$autostart" || fail "invalid autostart entry"
fi
grep -q '<launchable type="desktop-id">talvenna-saver.desktop</launchable>' \
  "$metainfo" || fail "the metadata does not name the desktop entry"
grep -q '<icon type="stock">talvenna-saver</icon>' "$metainfo" ||
  fail "the metadata does not name the icon"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" >"$tmp/appstream" ||
    fail "invalid AppStream metadata: $(cat "$tmp/appstream")"
fi
# mate-screensaver's theme runs the saver; xsecurelock's module runs the
# program installed for BUILT_FOR.
theme=$prefix/share/applications/screensavers/talvenna-saver.desktop
grep -qx 'Exec=talvenna-saver /s' "$theme" || fail "the theme does not run /s"
grep -qx 'Categories=Screensaver;' "$theme" || fail "the theme is no screen saver"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate --no-hints "$theme" || fail "invalid theme entry"
fi
module_saver=$prefix/libexec/xsecurelock/saver_talvenna
[ -x "$module_saver" ] || fail "the xsecurelock module is not executable"
grep -qxF "exec \"$built_for/bin/talvenna-saver\" /s" "$module_saver" ||
  fail "the xsecurelock module does not run $built_for/bin/talvenna-saver /s"
zcat -f "$page" | grep -q '^\.TH TALVENNA-SAVER 1' ||
  fail "the manual page has no title line"

# xscreensaver-settings shows the description of the program of the
# programs: line, talvenna-saver, and builds its command line from the
# command and the options there: the saver takes --saver and no option.
python3 - "$prefix/share/xscreensaver/config/talvenna-saver.xml" <<'EOF' ||
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "screensaver" and root.get("name") == "talvenna-saver", root.attrib
assert [e.tag for e in root] == ["command", "_description"], [e.tag for e in root]
assert root.find("command").attrib == {"arg": "--saver"}
assert root.find("_description").text.strip()
EOF
  fail "the xscreensaver description is not the saver's"
[ -L "$hack" ] && [ "$(readlink -f "$hack")" = "$(readlink -f "$program")" ] ||
  fail "$hack is not a link to the program"

# The service runs -D of the program installed for BUILT_FOR, counts its 75
# as success, and the timer starts it every two hours, each time within
# RandomizedDelaySec (at least 15 min), and after a missed run. systemd
# verifies them with ExecStart taken into this prefix, as it checks that the
# program is there, and rates the service's sandbox.
grep -qx "ExecStart=$built_for/bin/talvenna-saver -D" "$service" ||
  fail "the service does not run -D of $built_for/bin/talvenna-saver"
for line in Type=oneshot SuccessExitStatus=75 Documentation=man:talvenna-saver\(1\); do
  grep -qx "$line" "$service" || fail "no $line in the service"
done
for line in OnCalendar=00/2:00 Persistent=true WantedBy=timers.target; do
  grep -qx "$line" "$timer" || fail "no $line in the timer"
done
# The watch's service runs --watch of the same program with the graphical
# session, and only for a user who enables it.
grep -qx "ExecStart=$built_for/bin/talvenna-saver --watch" "$watch_service" ||
  fail "the watch's service does not run --watch of $built_for/bin/talvenna-saver"
for line in PartOf=graphical-session.target After=graphical-session.target \
  WantedBy=graphical-session.target Documentation=man:talvenna-saver\(1\); do
  grep -qx "$line" "$watch_service" || fail "no $line in the watch's service"
done
delay=$(sed -n 's/^RandomizedDelaySec=//p' "$timer")
if command -v systemd-analyze >/dev/null; then
  [ "$(systemd-analyze timespan "$delay" | sed -n "s/^ *\(μs\|us\): //p")" -ge 900000000 ] ||
    fail "RandomizedDelaySec=$delay is under 15 min"
  mkdir "$tmp/units"
  for unit in "$service" "$watch_service"; do
    sed "s|^ExecStart=$built_for/|ExecStart=$prefix/|" "$unit" \
      >"$tmp/units/$(basename "$unit")"
  done
  cp "$timer" "$tmp/units/"
  XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$tmp} systemd-analyze --user verify \
    --man=no "$tmp/units"/* >"$tmp/verify" 2>&1 ||
    fail "the user units do not verify: $(cat "$tmp/verify")"
  [ ! -s "$tmp/verify" ] || fail "systemd-analyze: $(cat "$tmp/verify")"
  # The download runs in the sandbox that a user's manager can give a
  # service: rated 4.0 or lower (the threshold is in tenths).
  XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$tmp} systemd-analyze security --user \
    --offline=true --threshold=40 "$tmp/units/$(basename "$service")" \
    >"$tmp/security" 2>&1 ||
    fail "the download service is rated over 4.0: $(tail -n 1 "$tmp/security")"
fi

# What the saver, -D and their libraries keep goes into folders of their
# own, never into the caller's home.
mkdir -p "$tmp/home" "$tmp/config"
scratch_env=(HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config"
             XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
             XDG_STATE_HOME="$tmp/state")

# -D through xscreensaver's link builds a set from the demo site into the
# data folder that the store of talvenna-saver names: the program finds its
# settings by its own name, not by the link's folder.
python3 "$here/../tools/demo-site/server.py" >"$tmp/site.out" 2>"$tmp/site.log" &
pids+=("$!")
wait_for 100 grep -q '^PORT ' "$tmp/site.out" ||
  fail "the demo site did not start: $(cat "$tmp/site.log")"
talvenna_write_settings "$tmp/config" talvenna-saver "Main path=sz:$tmp/Data"
status=0
env "${scratch_env[@]}" http_proxy="http://127.0.0.1:$(sed -n 's/^PORT //p' "$tmp/site.out")" \
  no_proxy="" NO_PROXY="" "$hack" -D 2>"$tmp/stderr" || status=$?
[ "$status" -eq 0 ] || fail "-D exit status $status: $(cat "$tmp/stderr")"
compgen -G "$tmp/Data/[012]/0.html" >/dev/null || fail "-D built no page set"

# Runs `command...` in the scratch home with the installed program first on
# PATH, waits for the dialog, types `key` into it and checks that the
# program then ends with status 0.
caption='Параметры Talvenna Screen Saver'
run_and_type() {
  local key=$1 wid status=0
  shift
  (cd "$tmp/home" && exec env PATH="$prefix/bin:$PATH" "${scratch_env[@]}" "$@") &
  pid=$!
  pids+=("$pid")
  wid=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" \
          --name "^$caption\$" | head -n 1) ||
    fail "$*: no window with the caption appeared"
  [ "$(xdotool getwindowname "$wid")" = "$caption" ] || fail "wrong caption"
  xdotool windowfocus --sync "$wid" key "$key"
  timeout 30 tail --pid="$pid" -f /dev/null || fail "$key did not end $*"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$*: exit status $status after $key"
}

# Esc stores nothing: a start only makes the store's folders. The entry's
# command line runs as it stands.
rm -rf "$tmp/config"
read -ra entry <<<"$(sed -n 's/^Exec=//p' "$desktop")"
run_and_type Escape "${entry[@]}"
[ -z "$(find "$tmp/config" -type f)" ] || fail "Esc left files in the store"

# Enter right after opening clicks Сохранить, which stores the defaults;
# started through xscreensaver's link, the program finds its module.
run_and_type Return "$hack" /c
values=$(talvenna_settings_file "$tmp/config" talvenna-saver)
grep -q '^Download period=dword:00001c20$' "$values" ||
  fail "Сохранить did not store the download period"

# The installed program loads its watch module: without a display or a
# session bus to watch, the watch says so in one line and exits 1.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "${scratch_env[@]}" XDG_RUNTIME_DIR="$tmp/home" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" "$program" --watch \
  2>"$tmp/stderr" || status=$?
[ "$status" -eq 1 ] && [ "$(wc -l <"$tmp/stderr")" -eq 1 ] &&
  grep -q '^talvenna-saver: no idle source: .*cannot open the X display' "$tmp/stderr" ||
  fail "--watch without a display: status $status, $(cat "$tmp/stderr")"

# The module moved away: the dialog fails with status 1 and one line that
# says where the module was looked for. The program falls back to the
# module of the prefix it was built for, so this holds only while that
# prefix has none (an installed package's has one).
if compgen -G "$built_for/lib*/talvenna-saver/talvenna-windows.so" >/dev/null ||
   compgen -G "$built_for/lib*/*/talvenna-saver/talvenna-windows.so" >/dev/null; then
  echo "installed as listed and valid; -D and the settings dialog ran from the installed program" \
    "(not checked without its module: $built_for holds one)"
  exit 0
fi
mv "$module" "$tmp/module.so"
status=0
timeout 30 "$program" /c 2>"$tmp/stderr" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status without the module"
[ "$(wc -l <"$tmp/stderr")" -eq 1 ] &&
  [[ $(cat "$tmp/stderr") == "talvenna-saver: cannot load the windowed modes: "*"$(dirname "$module")"* ]] ||
  fail "not one line naming the module's folder: $(cat "$tmp/stderr")"
echo "installed as listed and valid; -D and the settings dialog ran from the installed program"
