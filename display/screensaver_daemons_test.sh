#!/usr/bin/env bash
# The build installed into a scratch prefix, found where the screen-saver
# programs of X look for it, each on a private X server with the demo set
# on show:
# - mate-screensaver: its menu of themes (the one its preferences and its
#   daemon read, through libmate-menu) holds the saver's entry while the
#   program is on PATH, and only then; the preferences show it selected
#   (build/shots/mate-screensaver-preferences.png), and the daemon, asked
#   to activate, runs it in its own window, where a page of the set fills
#   the screen (build/shots/mate-screensaver.png), until it deactivates.
# - xsecurelock with the saver module (a copy that names the scratch
#   program): a page fills the screen (build/shots/xsecurelock.png);
#   SIGTERM to xsecurelock ends the saver.
# - xscreensaver: add-to-xscreensaver writes a new user's ~/.xscreensaver
#   with the saver first; xscreensaver-settings, reading it and the saver's
#   description, prints no warning (a description with the switch "/s"
#   makes it warn, which shows that the check sees warnings), and the
#   daemon runs the first mode of that file, the saver, whose page fills
#   the screen (build/shots/xscreensaver-added.png).
# mate-screensaver runs themes only from its own folders and xscreensaver's,
# and xscreensaver-settings reads descriptions only from its own folder: in
# a mount namespace of the test those folders are replaced by scratch ones
# that hold the scratch install's files (SKIP where no mount namespace can
# be made). xscreensaver refuses to run display modes as root, so under
# root its part runs as user 65534.
#   screensaver_daemons_test.sh BUILD_DIR SOURCE_DIR
#   screensaver_daemons_test.sh --installed SOURCE_DIR
# The second form checks the program installed under /usr (the package's)
# in the folders themselves, xsecurelock's module by its name alone
# (XSECURELOCK_SAVER=saver_talvenna), and leaves out the check with "/s".
set -euo pipefail

# A page of the demo set fills the 800 x 600 screen: its band at the top,
# its footer at the bottom.
shows_page() { pixel 2 2 '#669966' && pixel 2 597 '#75A26F'; }
# saver_of PID: the talvenna-saver that runs below PID.
saver_of() {
  local p q
  for p in $(pgrep -x talvenna-saver); do
    q=$p
    while [ "${q:-0}" -gt 1 ]; do
      q=$(sed -n 's/^PPid:\t//p' "/proc/$q/status" 2>/dev/null) || break
      [ "$q" != "$1" ] || { echo "$p"; return 0; }
    done
  done
  return 1
}
gone() {
  local state
  state=$(sed -n 's/^State:\t\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null) ||
    true
  [ -z "$state" ] || [ "$state" = Z ]
}

# The daemon of mate-screensaver in the mount namespace, where its folder
# of xscreensaver's programs is $hacks, on a session bus of its own.
if [ "${1:-}" = --mate-daemon ]; then
  . "$src/tests/shell_test.sh"
  [ -z "$hacks" ] || mount --bind "$hacks" /usr/libexec/xscreensaver
  gsettings set org.mate.screensaver mode single
  gsettings set org.mate.screensaver themes "['screensavers-talvenna-saver']"
  gsettings set org.mate.screensaver lock-enabled false
  # The preferences select the theme of the settings in their list.
  mate-screensaver-preferences >"$out/preferences.log" 2>&1 &
  pids+=("$!")
  prefs() { xdotool search --onlyvisible --name '^Screensaver Preferences$'; }
  wait_for 100 prefs >/dev/null ||
    fail "no preferences window: $(cat "$out/preferences.log")"
  # Their preview runs the theme's program, in a window smaller than the
  # screen: the saver shows the set on show there after its first second.
  wait_for 100 saver_of "${pids[-1]}" >/dev/null ||
    fail "the preferences ran no preview of the saver"
  sleep 2
  shot mate-screensaver-preferences.png
  kill "${pids[-1]}"
  # The daemon, activated, runs the theme in its window.
  mate-screensaver --no-daemon >"$out/daemon.log" 2>&1 &
  pids+=("$!")
  daemon=$!
  wait_for 100 mate-screensaver-command --query >/dev/null 2>&1 ||
    fail "mate-screensaver did not start: $(cat "$out/daemon.log")"
  mate-screensaver-command --activate >/dev/null
  wait_for 100 saver_of "$daemon" >/dev/null ||
    fail "mate-screensaver ran no saver: $(cat "$out/daemon.log")"
  saver=$(saver_of "$daemon")
  tr '\0' '\n' <"/proc/$saver/environ" | grep -q '^XSCREENSAVER_WINDOW=' ||
    fail "the saver got no XSCREENSAVER_WINDOW"
  wait_for 200 shows_page || fail "no page of the set in the daemon's window"
  shot mate-screensaver.png
  mate-screensaver-command --deactivate >/dev/null
  wait_for 50 gone "$saver" || fail "the saver still runs 5 s after --deactivate"
  exit 0
fi

usage="usage: screensaver_daemons_test.sh BUILD_DIR|--installed SOURCE_DIR"
build=${1:?$usage}
src=$(cd "${2:?$usage}" && pwd)
. "$src/tests/shell_test.sh"
. "$src/tests/scratch_settings.sh"
. "$src/tests/demo_set.sh"
need_tools mate-screensaver mate-screensaver-command \
  mate-screensaver-preferences gsettings xsecurelock xscreensaver \
  xscreensaver-command xscreensaver-settings dbus-run-session Xvfb xdotool \
  import setpriv unshare
# libmate-menu through GObject introspection, in the system's Python.
system_python=/usr/bin/python3
"$system_python" -c 'import gi; gi.require_version("MateMenu", "2.0")' ||
  fail "no MateMenu introspection data (scripts/deps.sh installs it)"
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare -m)
  user=65534
  run_as=(setpriv --reuid=$user --regid=$user --clear-groups)
else
  namespace=(unshare -rm)
  user=$(id -u)
  run_as=()
fi
chmod 755 "$tmp"
if [ "$build" = --installed ]; then
  namespace=()
  prefix=/usr
  module=saver_talvenna
else
  "${namespace[@]}" true 2>/dev/null || {
    echo "SKIP: no mount namespace here"
    exit 0
  }
  prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  chmod -R go+rX "$prefix"
  # The module runs the program of the prefix the build was configured
  # for; a copy of it runs the scratch one.
  built_for=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
  module=$tmp/saver_talvenna
  sed "s|\"$built_for/bin/talvenna-saver\"|\"$prefix/bin/talvenna-saver\"|" \
    "$prefix/libexec/xsecurelock/saver_talvenna" >"$module"
  chmod 755 "$module"
  grep -qF "\"$prefix/bin/talvenna-saver\"" "$module" ||
    fail "the module does not name $built_for/bin/talvenna-saver: $(cat "$module")"
fi
program=$prefix/bin/talvenna-saver

# One home for every part: the saver's settings and its data folder, with
# the demo set on show in data/1. The update that the saver starts fails at
# once (the proxy is a closed port), so the set stays on show.
home=$tmp/home
demo_set_on_show "$program" "$src" "$home/data"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state \
  XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$home/data"
export http_proxy=http://127.0.0.1:9 no_proxy="" NO_PROXY=""
unset all_proxy ALL_PROXY
start_xvfb 800x600

# --- mate-screensaver ---------------------------------------------------
# Its settings are a key file of the scratch home, which the preferences,
# the daemon and gsettings share without a dconf service.
export GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=MATE \
  XDG_DATA_DIRS=$prefix/share:/usr/share
# The entries of mate-screensaver's menu of themes, one a line: the
# desktop id, the name and the command line.
mate_themes() {
  PATH=$1 "$system_python" - <<'EOF'
import gi
gi.require_version("MateMenu", "2.0")
from gi.repository import MateMenu
tree = MateMenu.Tree.new("mate-screensavers.menu", MateMenu.TreeFlags.NONE)
tree.load_sync()
items = tree.get_root_directory().iter()
while True:
    kind = items.next()
    if kind == MateMenu.TreeItemType.INVALID:
        break
    if kind == MateMenu.TreeItemType.ENTRY:
        entry = items.get_entry()
        info = entry.get_app_info()
        print("%s\t%s\t%s" % (entry.get_desktop_file_id(), info.get_name(),
                              info.get_commandline()))
EOF
}
theme=$'screensavers-talvenna-saver.desktop\tTalvenna Screen Saver\ttalvenna-saver /s'
# grep reads to the end: one that stopped at its first match would end the
# lister with a broken pipe, which pipefail counts as a failure.
mate_themes "$prefix/bin:$PATH" | grep -xF "$theme" >/dev/null ||
  fail "mate-screensaver's themes lack the saver: $(mate_themes "$prefix/bin:$PATH")"
# Without the program on PATH the entry's TryExec hides it.
mkdir "$tmp/no-programs"
! mate_themes "$tmp/no-programs" | grep talvenna >/dev/null ||
  fail "the theme is listed without the program on PATH"

# There the daemon's folder of xscreensaver's programs holds a link to the
# scratch program, as /usr/libexec/xscreensaver holds the installed one's.
mkdir "$tmp/mate"
hacks=
if [ ${#namespace[@]} -gt 0 ]; then
  hacks=$tmp/hacks
  mkdir "$hacks"
  ln -s "$program" "$hacks/talvenna-saver"
fi
export -f pixel shows_page shot saver_of gone
PATH=$prefix/bin:$PATH src=$src hacks=$hacks out=$tmp/mate \
  "${namespace[@]}" dbus-run-session -- "$0" --mate-daemon ||
  fail "mate-screensaver did not list and show the saver"
echo "mate-screensaver listed the saver and showed it in its window"
unset GSETTINGS_BACKEND XDG_CURRENT_DESKTOP XDG_DATA_DIRS

# --- xsecurelock --------------------------------------------------------
XSECURELOCK_SAVER=$module \
  xsecurelock >"$tmp/xsecurelock.log" 2>&1 &
pids+=("$!")
locker=$!
wait_for 100 saver_of "$locker" >/dev/null ||
  fail "xsecurelock ran no saver: $(cat "$tmp/xsecurelock.log")"
saver=$(saver_of "$locker")
wait_for 200 shows_page || fail "no page of the set under xsecurelock"
shot xsecurelock.png
kill "$locker"
wait_for 50 gone "$saver" || fail "the saver still runs 5 s after xsecurelock's end"
echo "xsecurelock showed the saver through its module"

# --- xscreensaver -------------------------------------------------------
# A new user's home: no ~/.xscreensaver yet.
rm -f "$home/.xscreensaver"
chown -R "$user:$user" "$home" 2>/dev/null || chown -R "$user" "$home"
user_path=$prefix/bin:/usr/local/bin:/usr/bin:/bin
as_user() { "${run_as[@]}" env PATH="$user_path" "$@"; }
as_user "$prefix/libexec/talvenna-saver/add-to-xscreensaver" >/dev/null ||
  fail "add-to-xscreensaver failed"
sed -n 2p "$home/.xscreensaver" | grep -q '^ *"Talvenna Screen Saver"[[:space:]]*talvenna-saver --saver[[:space:]]*\\n\\$' ||
  fail "the saver is not the first mode: $(head -n 3 "$home/.xscreensaver")"
# The user picks it in the settings, which load the description of the
# mode picked.
printf 'mode:\tone\nselected:\t0\n' >>"$home/.xscreensaver"

# The settings read the descriptions of the modes from their one folder,
# which in the namespace holds the system's and the scratch install's.
# settings_log [XML]: what xscreensaver-settings prints in its first 3 s
# with XML as the saver's description (without XML: with the folder's).
settings_log() {
  local run=("${run_as[@]}" env PATH="$user_path" timeout -s INT 3
             xscreensaver-settings)
  if [ $# -gt 0 ]; then
    rm -rf "$tmp/descriptions"
    mkdir "$tmp/descriptions"
    ln -s /usr/share/xscreensaver/config/* "$tmp/descriptions/"
    # An installed description among them is a link into the folder that
    # the copy is not to change.
    rm -f "$tmp/descriptions/talvenna-saver.xml"
    cp "$1" "$tmp/descriptions/talvenna-saver.xml"
    chmod -R go+rX "$tmp/descriptions"
    run=("${namespace[@]}" sh -c 'mount --bind "$1" /usr/share/xscreensaver/config &&
           shift && exec "$@"' sh "$tmp/descriptions" "${run[@]}")
  fi
  "${run[@]}" 2>&1 || true
}
description=$prefix/share/xscreensaver/config/talvenna-saver.xml
warnings="not counted: no namespace"
if [ ${#namespace[@]} -gt 0 ]; then
  sed 's|<command arg="--saver"/>|<command arg="/s"/>|' "$description" \
    >"$tmp/slash.xml"
  log=$(settings_log "$tmp/slash.xml")
  warnings=$(grep -c 'switch does not begin with hyphen' <<<"$log") ||
    fail "the settings printed no warning for /s, so the check sees none: $log"
  log=$(settings_log "$description")
else
  log=$(settings_log)
fi
! grep -i 'talvenna\|warning\|hyphen' <<<"$log" ||
  fail "xscreensaver-settings warned: $log"

# The daemon runs the first mode of the file the command wrote.
(cd "$home" && exec "${run_as[@]}" env PATH="$user_path" \
  xscreensaver -no-splash) >"$tmp/xscreensaver.log" 2>&1 &
pids+=("$!")
daemon=$!
wait_for 100 as_user xscreensaver-command -version >/dev/null 2>&1 ||
  fail "xscreensaver did not start: $(cat "$tmp/xscreensaver.log")"
as_user xscreensaver-command -select 1 >/dev/null
wait_for 100 saver_of "$daemon" >/dev/null ||
  fail "xscreensaver ran no saver: $(cat "$tmp/xscreensaver.log")"
saver=$(saver_of "$daemon")
tr '\0' ' ' <"/proc/$saver/cmdline" | grep -q -- ' --saver ' ||
  fail "the daemon ran $(tr '\0' ' ' <"/proc/$saver/cmdline")"
wait_for 200 shows_page || fail "no page of the set in xscreensaver's window"
shot xscreensaver-added.png
as_user xscreensaver-command -deactivate >/dev/null
wait_for 50 gone "$saver" || fail "the saver still runs 5 s after -deactivate"
echo "add-to-xscreensaver made the saver xscreensaver's first mode; the settings warned of nothing (warnings for /s: $warnings)"
