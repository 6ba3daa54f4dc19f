# Sourced by the shell tests on Wayland, after tests/shell_test.sh. Gives
# them:
# - start_compositor sway|kwin|mutter [OUTPUTS]: a headless compositor of
#   the test's own with one output of 800 x 600 (for sway, OUTPUTS 2 adds a
#   second of 640 x 480 to its right), its runtime folder
#   $compositor_dir/run; exports XDG_RUNTIME_DIR and WAYLAND_DISPLAY for its
#   clients and leaves the compositor's own pid in $compositor_pid (also in
#   pids), and for KWin and mutter the address of the session bus of their
#   own in $compositor_bus. It prints "SKIP: ..." and exits when the
#   compositor is not installed. Each runs with a home and XDG folders of
#   its own, apart from the test's. sway refuses to run as root, so there
#   it runs as nobody, which needs a folder that nobody reaches (the test's
#   $TMPDIR may be closed to others): $compositor_dir is one of /tmp, which
#   goes when the test exits. Debian gives kwin_wayland a file capability
#   that a container refuses to exec, so a copy of the binary runs, which
#   carries none.
# - corners FILE: the size and the colours of the four corners of a
#   screenshot of the first output;
# - kwin_windows: the windows that the KWin of start_compositor shows, a
#   line each: "pid=PID fullscreen=true|false size=WxH caption=CAPTION",
#   as a KWin script run on its bus sees them;
# - start_client NAME COMMAND...: COMMAND in the background with its standard
#   input and output on pipes of the test, $NAME_in and $NAME_out (fds that
#   stay open after it ended), its pid in $NAME_pid (also in pids);
# - tell NAME LINE: LINE to the client NAME, and fail unless it answers OK;
# - saver_user SAVER SOURCE_DIR: the saver's user, after tests/demo_set.sh
#   and tests/scratch_settings.sh: a home of its own in $tmp/home, the data
#   folder $tmp/data with the demo set on show in data/1, GTK on Wayland
#   only, and every download failing at once (a proxy that refuses), so
#   updates end quickly and leave nothing.

start_compositor() {
  local name=$1 socket=talvenna-$1 pid_file=$tmp/compositor.pid i
  command -v setpriv >/dev/null || fail "setpriv is not installed (scripts/deps.sh installs it)"
  compositor_dir=$(mktemp -d /tmp/talvenna-compositor-XXXXXX)
  trap 'shell_test_cleanup; rm -rf "$compositor_dir"' EXIT
  chmod 755 "$compositor_dir"
  local runtime=$compositor_dir/run home=$compositor_dir/home
  mkdir -m 700 "$runtime"
  mkdir -m 755 "$home"
  local as_compositor=()
  if [ "$name" = sway ] && [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$runtime" "$home"
    as_compositor=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  local session=(env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$runtime"
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share"
    XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state")
  case $name in
  sway)
    if ! command -v sway >/dev/null; then
      echo "SKIP: sway is not installed (scripts/deps.sh installs it)"
      exit 0
    fi
    # sway names its socket itself.
    socket=
    local outputs=${2:-1}
    {
      echo 'output HEADLESS-1 resolution 800x600 position 0 0'
      [ "$outputs" -lt 2 ] ||
        echo 'output HEADLESS-2 resolution 640x480 position 800 0'
      echo 'default_border none'
      echo 'xwayland disable'
    } >"$compositor_dir/sway.conf"
    chmod 644 "$compositor_dir/sway.conf"
    "${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_HEADLESS_OUTPUTS="$outputs" WLR_RENDERER=pixman "${as_compositor[@]}" \
      sway -c "$compositor_dir/sway.conf" >"$tmp/compositor.log" 2>&1 &
    compositor_pid=$!
    ;;
  kwin | mutter)
    local program=kwin_wayland
    [ "$name" = mutter ] && program=mutter
    if ! command -v "$program" >/dev/null || ! command -v dbus-run-session >/dev/null; then
      echo "SKIP: $program or dbus-run-session is not installed (scripts/deps.sh installs them)"
      exit 0
    fi
    local command=(mutter --headless --wayland --no-x11
      --virtual-monitor 800x600 --wayland-display "$socket")
    if [ "$name" = kwin ]; then
      cp "$(command -v kwin_wayland)" "$tmp/kwin_wayland"
      # Its fake input, through which the tests' pointer moves, is offered
      # only past KWin's permission check, which asks for an installed
      # desktop entry of the client.
      session+=(QT_QPA_PLATFORM=offscreen KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)
      command=("$tmp/kwin_wayland" --virtual --no-lockscreen --socket "$socket"
        --width 800 --height 600)
    fi
    "${session[@]}" dbus-run-session -- sh -c '
      echo "$DBUS_SESSION_BUS_ADDRESS" >"$1.bus"; echo $$ >"$1"
      shift; exec "$@"' sh "$pid_file" "${command[@]}" \
      >"$tmp/compositor.log" 2>&1 &
    pids+=("$!")
    wait_for 100 test -s "$pid_file" || fail "$program did not start: $(tail -n5 "$tmp/compositor.log")"
    compositor_pid=$(cat "$pid_file")
    compositor_bus=$(cat "$pid_file.bus")
    ;;
  *) fail "start_compositor: no compositor $name" ;;
  esac
  pids+=("$compositor_pid")
  for i in $(seq 100); do
    [ -n "$socket" ] || socket=$(cd "$runtime" && ls wayland-? 2>/dev/null | head -n1) || true
    [ -n "$socket" ] && [ -S "$runtime/$socket" ] && break
    kill -0 "$compositor_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$socket" ] && [ -S "$runtime/$socket" ] ||
    fail "$name did not start: $(tail -n5 "$tmp/compositor.log")"
  export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket
}

start_client() {
  local name=$1 in out
  shift
  mkfifo "$tmp/$name.in" "$tmp/$name.out"
  "$@" <"$tmp/$name.in" >"$tmp/$name.out" &
  pids+=("$!")
  declare -g "${name}_pid=$!"
  exec {in}>"$tmp/$name.in" {out}<"$tmp/$name.out"
  declare -g "${name}_in=$in" "${name}_out=$out"
}

tell() {
  local in=${1}_in out=${1}_out answer
  echo "$2" >&"${!in}"
  read -r answer <&"${!out}" || fail "$1 ended"
  [ "$answer" = OK ] || fail "$1 refused: $2"
}

kwin_windows() {
  local n=$((${kwin_windows_runs:-0} + 1)) script
  local call=(env DBUS_SESSION_BUS_ADDRESS="$compositor_bus" gdbus call
    --session --dest org.kde.KWin --object-path /Scripting
    --method)
  kwin_windows_runs=$n
  script=$tmp/kwin-windows-$n.js
  # KWin writes what a script prints to its standard error, "js: " first.
  cat >"$script" <<EOF
var clients = workspace.clientList();
for (var i = 0; i < clients.length; i++) {
  var c = clients[i];
  print("talvenna-$n pid=" + c.pid + " fullscreen=" + c.fullScreen +
        " size=" + c.frameGeometry.width + "x" + c.frameGeometry.height +
        " caption=" + c.caption);
}
print("talvenna-$n end");
EOF
  "${call[@]}" org.kde.kwin.Scripting.loadScript "$script" \
    "talvenna-windows-$n" >/dev/null &&
    "${call[@]}" org.kde.kwin.Scripting.start >/dev/null ||
    fail "KWin did not take its script"
  wait_for 50 grep -q "^js: talvenna-$n end" "$tmp/compositor.log" ||
    fail "KWin did not run its script"
  sed -n "s/^js: talvenna-$n \(pid=.*\)/\1/p" "$tmp/compositor.log"
  "${call[@]}" org.kde.kwin.Scripting.unloadScript "talvenna-windows-$n" \
    >/dev/null || true
}

corners() {
  convert "$1" -format \
    '%wx%h %[pixel:p{1,1}] %[pixel:p{798,1}] %[pixel:p{1,598}] %[pixel:p{798,598}]' \
    info: 2>/dev/null
}

saver_user() {
  demo_set_on_show "$1" "$2" "$tmp/data"
  unset DISPLAY no_proxy NO_PROXY all_proxy ALL_PROXY
  export GDK_BACKEND=wayland
  export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config
  export XDG_DATA_HOME=$tmp/home/share XDG_CACHE_HOME=$tmp/home/cache
  export XDG_STATE_HOME=$tmp/home/state
  export http_proxy=http://127.0.0.1:1
  talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
    "Main path=sz:$tmp/data"
}
