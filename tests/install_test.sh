#!/usr/bin/env bash
# Installs the build in $1 into a temporary prefix, checks what landed where,
# then starts the installed program the way the desktop entry does and
# closes its settings dialog with Esc on the X display of $DISPLAY. Without
# its windowed module the installed program's dialog fails in one line.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
. "$(dirname "$0")/shell_test.sh"
. "$(dirname "$0")/scratch_settings.sh"
[ -n "${DISPLAY:-}" ] || fail "needs an X display: run under xvfb-run"

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/talvenna-saver share/man/man1/talvenna-saver.1 \
         share/applications/talvenna-saver.desktop; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/talvenna-saver" ] || fail "the program is not executable"
# The windowed module lies in the program's own folder of the library
# directory, whatever its name (lib, lib64, lib/<multiarch>).
mapfile -t modules < <(find "$prefix" -name talvenna-windows.so)
[ "${#modules[@]}" -eq 1 ] || fail "not one windowed module: ${modules[*]}"
module=${modules[0]}
case $module in
  "$prefix"/lib*/talvenna-saver/talvenna-windows.so) ;;
  *) fail "the windowed module is not in lib*/talvenna-saver: $module" ;;
esac
desktop=$prefix/share/applications/talvenna-saver.desktop
grep -qx 'Exec=talvenna-saver /c' "$desktop" || fail "no Exec line for /c"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "invalid desktop entry"
fi
grep -q '^\.TH TALVENNA-SAVER 1' "$prefix/share/man/man1/talvenna-saver.1" ||
  fail "the manual page has no title line"

# Runs the entry's command line with the installed program first on PATH, in
# a home, settings folder, data home and cache of its own, waits for the
# dialog, types `keys` into it and checks that the program then ends with
# status 0.
read -ra cmd <<<"$(sed -n 's/^Exec=//p' "$desktop")"
mkdir -p "$tmp/home" "$tmp/config"
caption='Параметры Talvenna Screen Saver'
run_and_type() {
  (cd "$tmp/home" && exec env PATH="$prefix/bin:$PATH" HOME="$tmp/home" \
     XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
     XDG_CACHE_HOME="$tmp/cache" "${cmd[@]}") &
  pid=$!
  pids+=("$pid")
  local wid status=0
  wid=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" \
          --name "^$caption\$" | head -n 1) ||
    fail "no window with the caption appeared"
  [ "$(xdotool getwindowname "$wid")" = "$caption" ] || fail "wrong caption"
  xdotool windowfocus --sync "$wid" key "$1"
  timeout 30 tail --pid="$pid" -f /dev/null || fail "$1 did not end the program"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after $1"
}

# Esc stores nothing: a start only makes the store's folders.
run_and_type Escape
[ -z "$(find "$tmp/config" -type f)" ] || fail "Esc left files in the store"

# Enter right after opening clicks Сохранить, which stores the defaults.
run_and_type Return
values=$(talvenna_settings_file "$tmp/config" talvenna-saver)
grep -q '^Download period=dword:00001c20$' "$values" ||
  fail "Сохранить did not store the download period"

# The module moved away: the dialog fails with status 1 and one line that
# says where the module was looked for.
mv "$module" "$tmp/module.so"
status=0
"$prefix/bin/talvenna-saver" /c 2>"$tmp/stderr" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status without the module"
[ "$(wc -l <"$tmp/stderr")" -eq 1 ] &&
  [[ $(cat "$tmp/stderr") == "talvenna-saver: cannot load the windowed modes: "*"$(dirname "$module")"* ]] ||
  fail "not one line naming the module's folder: $(cat "$tmp/stderr")"
echo "installed, and opened and closed the settings dialog from the desktop entry"
