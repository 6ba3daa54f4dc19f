# Sourced by the tests that show the product's own pages (and leave
# screenshots of them) and by scripts/demo. Gives them:
# - talvenna_demo_site SOURCE_DIR SCRATCH: starts the demo web site of
#   tools/demo-site/ on 127.0.0.1, its output and log in SCRATCH; leaves
#   its pid in $demo_site_pid and its proxy address in $demo_site_proxy.
#   Returns 1, with its log on standard error, when it does not start.
# - talvenna_demo_set SAVER DATA_FOLDER SCRATCH: the demo set as a user
#   gets it: `SAVER -D` through that site, with a settings store of its own
#   in SCRATCH/config whose Main path is DATA_FOLDER and its cache in
#   SCRATCH/cache. In an empty data folder the set lands in DATA_FOLDER/1,
#   where its pages name their pictures by absolute path, so it is shown
#   from there. Returns the status of -D.
# - demo_set_on_show SAVER SOURCE_DIR DATA_FOLDER, for the shell tests
#   (tests/shell_test.sh): the demo site in $tmp/demo, running until the
#   test ends, and the demo set built into DATA_FOLDER/1 by SAVER, or the
#   test fails; demo_set_kept then tells whether that set is still all as
#   it was built.
# Needs tests/scratch_settings.sh.

talvenna_demo_site() {
  local src=$1 scratch=$2 i
  mkdir -p "$scratch"
  python3 "$src/tools/demo-site/server.py" >"$scratch/site.out" \
    2>"$scratch/site.log" &
  demo_site_pid=$!
  for i in $(seq 100); do
    grep -q '^PORT ' "$scratch/site.out" 2>/dev/null && break
    sleep 0.1
  done
  demo_site_proxy=http://127.0.0.1:$(sed -n 's/^PORT //p' "$scratch/site.out")
  if [ "$demo_site_proxy" = http://127.0.0.1: ]; then
    echo "the demo site did not start: $(cat "$scratch/site.log")" >&2
    return 1
  fi
}

talvenna_demo_set() {
  local saver=$1 data=$2 scratch=$3
  talvenna_write_settings "$scratch/config" talvenna-saver \
    "Main path=sz:$data"
  XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
    XDG_STATE_HOME="$scratch/state" \
    http_proxy="$demo_site_proxy" no_proxy="" NO_PROXY="" "$saver" -D
}

demo_set_on_show() {
  talvenna_demo_site "$2" "$tmp/demo" || fail "the demo site did not start"
  pids+=("$demo_site_pid")
  talvenna_demo_set "$1" "$3" "$tmp/demo" || fail "-D on the demo site failed"
  demo_set_dir=$3/1
  demo_set_files=$(demo_set_listing)
}

demo_set_listing() {
  (cd "$demo_set_dir" && find . -type f -exec md5sum {} + | sort)
}

demo_set_kept() { [ "$(demo_set_listing)" = "$demo_set_files" ]; }
