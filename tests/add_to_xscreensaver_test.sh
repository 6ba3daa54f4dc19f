#!/usr/bin/env bash
# data/add-to-xscreensaver on the ~/.xscreensaver files a user may have,
# with xscreensaver's own defaults: the saver's entry becomes the first of
# the list, the selected mode stays the same mode, every other line stays
# as it was, and a second run changes nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/shell_test.sh"
command="$here/../data/add-to-xscreensaver"
defaults=/etc/X11/app-defaults/XScreenSaver
# The package build has no xscreensaver.
[ -r "$defaults" ] || { echo "SKIP: no $defaults"; exit 0; }
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config \
  XDG_DATA_HOME=$tmp/home/.local/share XDG_CACHE_HOME=$tmp/home/.cache \
  XDG_STATE_HOME=$tmp/home/.local/state XDG_RUNTIME_DIR=$tmp/run
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR"
file=$HOME/.xscreensaver
entry=$'  "Talvenna Screen Saver"\ttalvenna-saver --saver\t\\n\\'
defaults_list=$(awk '/^\*programs:/ { on = 1; next } on { print } on && !/\\$/ { exit }' \
  "$defaults")

# check NAME BEFORE EXPECTED: the file BEFORE ("-": no file) becomes
# EXPECTED, and stays so at a second run.
check() {
  local name=$1
  rm -f "$file"
  [ "$2" = - ] || printf '%s\n' "$2" >"$file"
  "$command" >"$tmp/out" || fail "$name: status $?"
  [ "$(cat "$file")" = "$3" ] || fail "$name: wrote
$(cat "$file")
instead of
$3"
  cp "$file" "$tmp/first"
  "$command" >"$tmp/out" || fail "$name: second run: status $?"
  grep -q 'already' "$tmp/out" || fail "$name: second run said: $(cat "$tmp/out")"
  cmp -s "$file" "$tmp/first" || fail "$name: the second run changed the file"
}

check "a new user" - "programs:	\\
$entry
$defaults_list"

check "a file without a list" $'timeout:\t0:10:00\nselected:\t2\nlock:\tFalse' \
  $'timeout:\t0:10:00\nselected:\t3\nlock:\tFalse'"
programs:	\\
$entry
$defaults_list"

check "a list written by xscreensaver-settings" \
  $'mode:\tone\nselected:\t1\nprograms:\t\t\t\t\\\n\t\tmaze -root\t\\n\\\n- GL:\t\tqix -root\t\\n\n\ndpmsEnabled:\tFalse' \
  $'mode:\tone\nselected:\t2\nprograms:\t\\\n'"$entry"$'\n\t\tmaze -root\t\\n\\\n- GL:\t\tqix -root\t\\n\n\ndpmsEnabled:\tFalse'

check "an entry on the line of programs:" \
  $'programs: "X" x /s \\n\nfade:\tFalse' \
  $'programs:\t\\\n'"$entry"$'\n\t"X" x /s \\n\nfade:\tFalse'

check "an empty list" $'programs:\nlock:\tTrue' \
  $'programs:\t\\\n  "Talvenna Screen Saver"\ttalvenna-saver --saver\t\\n\nlock:\tTrue'

# A list that names the program already, by path, is left as it is.
printf 'programs: "Mine" /opt/bin/talvenna-saver /s \\n\n' >"$file"
cp "$file" "$tmp/mine"
"$command" >/dev/null
cmp -s "$file" "$tmp/mine" || fail "a list naming the program was changed"
echo "added first, the selected mode kept, other lines kept, a second run changed nothing"
