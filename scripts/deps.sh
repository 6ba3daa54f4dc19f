# Sourced by scripts/test and scripts/demo: installs the Debian packages the
# project needs when any is missing.
TALVENNA_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libpugixml-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev libx11-dev libxtst-dev
  python3 xvfb xauth xdotool imagemagick fonts-dejavu-core xautolock
  sway swayidle wtype grim libwayland-dev
  xscreensaver x11-utils procps util-linux
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
)

talvenna_install_deps() {
  local missing=()
  local p
  for p in "${TALVENNA_PACKAGES[@]}"; do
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

talvenna_build() {
  local top=$1
  cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
  cmake --build "$top/build"
}
