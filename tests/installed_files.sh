# Sourced by tests/install_test.sh and scripts/package: the files that an
# install puts under its prefix, and the check of a listing against them.
#
# Each entry is a bash pattern of one path relative to the prefix, where *
# also matches a /: the module lies in the library folder of the platform
# (lib, lib64, lib/<multiarch>), the manual page may be compressed, and the
# user units go where systemd looks for them under that prefix.
TALVENNA_INSTALLED_FILES=(
  bin/talvenna-saver
  'lib*/talvenna-saver/talvenna-windows.so'
  'lib*/talvenna-saver/talvenna-watch.so'
  libexec/xscreensaver/talvenna-saver
  'share/man/man1/talvenna-saver.1*'
  share/applications/talvenna-saver.desktop
  share/metainfo/example.talvenna.Saver.metainfo.xml
  share/icons/hicolor/16x16/apps/talvenna-saver.png
  share/icons/hicolor/32x32/apps/talvenna-saver.png
  share/icons/hicolor/48x48/apps/talvenna-saver.png
  share/icons/hicolor/64x64/apps/talvenna-saver.png
  share/icons/hicolor/128x128/apps/talvenna-saver.png
  share/icons/hicolor/256x256/apps/talvenna-saver.png
  share/icons/hicolor/scalable/apps/talvenna-saver.svg
  share/xscreensaver/config/talvenna-saver.xml
  '*/systemd/user/talvenna-saver-download.service'
  '*/systemd/user/talvenna-saver-download.timer'
  '*/systemd/user/talvenna-saver-watch.service'
  share/talvenna-saver/talvenna-saver-watch.desktop
)

# Reads paths relative to the prefix, one a line, on standard input; prints
# the path that each entry matches, one a line in the order of the list,
# and "missing: <entry>" or "more than one: <entry>" on standard error for
# an entry that matches none or several. False when an entry did not match
# exactly one path.
talvenna_installed_files() {
  local paths=() path entry found ok=0
  mapfile -t paths
  for entry in "${TALVENNA_INSTALLED_FILES[@]}"; do
    found=()
    for path in "${paths[@]}"; do
      # shellcheck disable=SC2053 # the entry is a pattern
      [[ $path == $entry ]] && found+=("$path")
    done
    case ${#found[@]} in
      1) printf '%s\n' "${found[0]}" ;;
      0) echo "missing: $entry" >&2; ok=1 ;;
      *) echo "more than one: $entry (${found[*]})" >&2; ok=1 ;;
    esac
  done
  return "$ok"
}
