#include "platform/xdg_dirs.h"

#include <glib.h>

#include <cstdlib>

namespace {

// $`variable` when it is an absolute path, else the home directory followed
// by `under_home`; empty when neither is known.
std::string BaseDirectory(const char* variable, const char* under_home) {
  const char* base = getenv(variable);
  if (base && base[0] == '/') return base;
  const char* home = getenv("HOME");
  std::string dir = home && home[0] == '/' ? home : g_get_home_dir();
  if (dir.empty() || dir[0] != '/') return {};
  return dir + under_home;
}

}  // namespace

std::string UserConfigHome() {
  return BaseDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string UserDataHome() {
  return BaseDirectory("XDG_DATA_HOME", "/.local/share");
}

std::string UserCacheHome() {
  return BaseDirectory("XDG_CACHE_HOME", "/.cache");
}

std::string UserStateHome() {
  return BaseDirectory("XDG_STATE_HOME", "/.local/state");
}
