# Sourced by the scripts of scripts/: installs the Debian packages a task
# needs when any is missing, and builds.

# Building the program and its windowed module.
TALVENNA_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libpugixml-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev
  libx11-dev libxi-dev libxext-dev
  libwayland-dev wayland-protocols plasma-wayland-protocols
)
# Running the demo: its web site, a private X server, the pointer move that
# ends the saver and the screenshots.
TALVENNA_DEMO_PACKAGES=(
  python3 xvfb xauth xdotool imagemagick fonts-dejavu-core
)
# Building and running every test, beside the two lists above.
TALVENNA_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev clang-tidy
  xautolock sway swayidle wtype grim kwin-wayland
  xscreensaver x11-utils procps util-linux
  mate-screensaver gir1.2-matemenu-2.0 python3-gi libglib2.0-bin dbus-daemon
  xsecurelock
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  dbus-daemon libglib2.0-bin mutter
)

# Installs those of the packages named as arguments that are missing, with
# sudo when not run as root.
talvenna_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Everything the tests need.
talvenna_install_deps() {
  talvenna_install_packages "${TALVENNA_BUILD_PACKAGES[@]}" \
    "${TALVENNA_DEMO_PACKAGES[@]}" "${TALVENNA_TEST_PACKAGES[@]}"
}

# Configures and builds $1/build; further arguments go to the configure
# step.
talvenna_build() {
  local top=$1
  shift
  cmake -S "$top" -B "$top/build" -G Ninja "$@" >/dev/null
  cmake --build "$top/build"
}
