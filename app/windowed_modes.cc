#include "app/windowed_modes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/saver_app.h"
#include "platform/new_file.h"
#include "platform/read_link.h"
#include "platform/text.h"

namespace {

// Why the file or folder of `st` may not be loaded from, or "" when it
// may: owned by root or by this user, and writable by no one else.
std::string Refusal(const struct stat& st) {
  char reason[64] = "";
  if (st.st_uid != 0 && st.st_uid != geteuid())
    snprintf(reason, sizeof reason, "owned by another user (uid %u)",
             static_cast<unsigned>(st.st_uid));
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    snprintf(reason, sizeof reason, "writable by group or others (mode %04o)",
             static_cast<unsigned>(st.st_mode & 07777));
  return reason;
}

// Opens the module file `name`, at `module`, of the folder `folder`, open
// as `dir`, into `*fd` when both pass the checks; "" then, else why not.
std::string OpenChecked(int dir, const std::string& folder, const char* name,
                        const std::string& module, ScopedFd* fd) {
  struct stat st;
  if (fstat(dir, &st) != 0) return PathFailure(folder, "");
  if (const std::string why = Refusal(st); !why.empty())
    return folder + ": " + why;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return PathFailure(module, "");
  // Anything but a regular file is refused before it is opened: opening a
  // FIFO or a device may block or act.
  if (S_ISLNK(st.st_mode)) return module + ": is a link";
  if (!S_ISREG(st.st_mode)) return module + ": not a regular file";
  *fd = ScopedFd(
      openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd->valid() || fstat(fd->get(), &st) != 0)
    return PathFailure(module, "");
  // What counts is the file that was opened.
  const std::string why =
      S_ISREG(st.st_mode) ? Refusal(st) : "not a regular file";
  return why.empty() ? "" : module + ": " + why;
}

// dlerror's text with the descriptor's name that the loader knows the
// module by put back to the module's own path.
std::string LoadFailure(const std::string& loaded_as, const std::string& path) {
  std::string text = dlerror();
  for (size_t at = text.find(loaded_as); at != std::string::npos;
       at = text.find(loaded_as, at + path.size()))
    text.replace(at, loaded_as.size(), path);
  return OneLine(text);
}

}  // namespace

bool IsWindowedMode(const std::string& cmd_line) {
  const CSaverApp::Mode mode = CSaverApp::ModeOf(cmd_line);
  return mode == CSaverApp::Mode::kSaver || mode == CSaverApp::Mode::kSettings;
}

std::vector<std::string> WindowedModuleFolders(
    const std::string& exe_path, const std::string& relative_dir,
    const std::string& installed_dir) {
  const std::filesystem::path beside =
      std::filesystem::path(exe_path).parent_path().lexically_normal();
  std::vector<std::string> folders;
  for (const std::filesystem::path& dir :
       {beside, (beside / relative_dir).lexically_normal(),
        std::filesystem::path(installed_dir).lexically_normal()}) {
    // A trailing separator would make one folder look like two.
    std::string folder = dir.string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  }
  return folders;
}

ScopedFd OpenModule(const char* name, const std::vector<std::string>& folders,
                    std::string* path, std::string* err) {
  for (const std::string& folder : folders) {
    // The folder is checked through the handle that the module is then
    // opened from, so a folder swapped for another after the check is not
    // the one it is opened in.
    const ScopedFd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() && (errno == ENOENT || errno == ENOTDIR)) continue;
    struct stat entry;
    if (dir.valid() &&
        fstatat(dir.get(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
      continue;
    // The first folder that holds the module decides.
    const std::string module = folder + "/" + name;
    ScopedFd fd;
    const std::string why =
        dir.valid() ? OpenChecked(dir.get(), folder, name, module, &fd)
                    : PathFailure(folder, "");
    if (!why.empty()) {
      *err = OneLine(why);
      return ScopedFd();
    }
    *path = module;
    return fd;
  }
  std::string looked_in;
  for (size_t i = 0; i < folders.size(); ++i)
    looked_in += (i == 0                   ? ""
                  : i + 1 < folders.size() ? ", "
                                           : " or ") +
                 folders[i];
  *err = OneLine(std::string("no ") + name + " in " + looked_in);
  return ScopedFd();
}

namespace {

// Finds the module `name` in the folders of the running executable, loads
// it and returns its symbol `entry`; null, with `*err` set on one line,
// when any of that fails. A loaded module stays for the life of the
// process.
void* LoadModule(const char* name, const char* entry, std::string* err) {
  std::string exe_path, reason;
  if (!RunningExecutablePath(&exe_path, &reason)) {
    *err = "cannot find the running executable: " + reason;
    return nullptr;
  }
  std::string path;
  const ScopedFd fd =
      OpenModule(name,
                 WindowedModuleFolders(exe_path, TALVENNA_MODULE_DIR,
                                       TALVENNA_INSTALLED_MODULE_DIR),
                 &path, err);
  if (!fd.valid()) return nullptr;
  // Loaded through the descriptor that was checked, not by its path again:
  // whoever could change the path between the check and the load (through
  // a folder above the module's) cannot change what is mapped. The module
  // names no $ORIGIN, which would then be /proc/self/fd.
  const std::string loaded_as = "/proc/self/fd/" + std::to_string(fd.get());
  // Every symbol is bound now, so that a module that does not fit this
  // program fails here with a reason rather than later in a window.
  void* module = dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    *err = LoadFailure(loaded_as, path);
    return nullptr;
  }
  void* symbol = dlsym(module, entry);
  if (!symbol) {
    *err = LoadFailure(loaded_as, path);
    dlclose(module);
  }
  return symbol;
}

}  // namespace

bool InstallWindowedModes(WindowedModes* modes, std::string* err) {
  auto* install = reinterpret_cast<decltype(&TalvennaInstallWindowedModes)>(
      LoadModule(kWindowedModule, "TalvennaInstallWindowedModes", err));
  if (!install) return false;
  install(modes);
  return true;
}

WatchEntry LoadWatchModule(std::string* err) {
  return reinterpret_cast<WatchEntry>(
      LoadModule(kWatchModule, "TalvennaRunWatch", err));
}
