# Sourced by the script tests and by scripts/demo, which run the saver on a
# settings store of their own; tests/scratch_saver.py runs the writer too.
# Gives them:
# - talvenna_settings_file CONFIG_HOME APP_NAME: the path of the settings
#   store of the program named APP_NAME when $XDG_CONFIG_HOME is
#   CONFIG_HOME;
# - talvenna_write_settings CONFIG_HOME APP_NAME LINE...: that store, made
#   anew with the section [Values] and each LINE as it stands there
#   (`Main path=sz:/srv/data`, `Show period=dword:00000007`; README.md,
#   "Settings", tells the types and their escapes). The folders it makes
#   get mode 0700 and the file 0600, as the program makes them, so that a
#   run on it finds what it would find in a user's home.

talvenna_settings_file() {
  printf '%s\n' "$1/Talvenna Screen Saver/$2/Settings/values.ini"
}

talvenna_write_settings() {
  local file
  file=$(talvenna_settings_file "$1" "$2")
  shift 2
  (
    umask 077
    mkdir -p "$(dirname "$file")"
    printf '%s\n' '[Values]' "$@" >"$file"
  )
}
