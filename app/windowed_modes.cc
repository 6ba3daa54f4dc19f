#include "app/windowed_modes.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/saver_app.h"
#include "platform/read_link.h"
#include "platform/text.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool IsWindowedMode(const std::string& cmd_line) {
  const CSaverApp::Mode mode = CSaverApp::ModeOf(cmd_line);
  return mode == CSaverApp::Mode::kSaver || mode == CSaverApp::Mode::kSettings;
}

bool InstallWindowedModes(WindowedModes* modes, std::string* err) {
  std::string exe_path, reason;
  if (!RunningExecutablePath(&exe_path, &reason)) {
    *err = "cannot find the running executable: " + reason;
    return false;
  }
  const std::filesystem::path exe = exe_path;
  const std::filesystem::path beside = exe.parent_path();
  const std::filesystem::path installed =
      (beside / TALVENNA_MODULE_DIR).lexically_normal();
  std::string path;
  for (const std::filesystem::path& dir : {beside, installed}) {
    if (IsFile(dir / kWindowedModule)) {
      path = dir / kWindowedModule;
      break;
    }
  }
  if (path.empty()) {
    *err = OneLine(std::string("no ") + kWindowedModule + " in " +
                   beside.string() + " or " + installed.string());
    return false;
  }
  // Every symbol is bound now, so that a module that does not fit this
  // program fails here with a reason rather than later in a window.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    *err = OneLine(dlerror());
    return false;
  }
  auto* install = reinterpret_cast<decltype(&TalvennaInstallWindowedModes)>(
      dlsym(module, "TalvennaInstallWindowedModes"));
  if (!install) {
    *err = OneLine(dlerror());
    dlclose(module);
    return false;
  }
  install(modes);
  return true;
}
