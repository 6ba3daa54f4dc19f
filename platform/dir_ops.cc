#include "platform/dir_ops.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dir_search.h"

namespace {

// rwxr-xr-x: what every directory of the data folder gets at most.
constexpr mode_t kDirMode = 0755;

// Makes the directory `path`, or takes the one already there; false, with
// errno set, when neither is so.
bool MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), kDirMode) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// Deletes what this system made inside the directory `name` of `parent`
// and then the directory itself. Each level is reached through the handle
// of the one above it and opened without following a link, so an entry
// swapped for a link after it was listed fails to open and stays.
void DeleteTreeAt(int parent, const std::string& name) {
  const ScopedFd dir = OpenDirAt(parent, name);
  if (!dir.valid()) return;
  std::vector<CFindEntry> entries;
  FindFilesAt(dir.get(), "*", entries);
  // Whole-value tests: only what this system creates is deleted; read-only
  // entries, links and every other kind of entry stay, with their parents,
  // so a user's own file put into a data directory by mistake survives.
  for (const CFindEntry& e : entries) {
    if (e.attributes == kAttrDirectory)
      DeleteTreeAt(dir.get(), e.name);
    else if (e.attributes == kAttrArchive)
      unlinkat(dir.get(), e.name.c_str(), 0);
  }
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

ScopedFd OpenDirAt(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return ScopedFd(fd);
  // A link as the last component fails as "not a directory", like a file
  // would; the caller is told which it was.
  const int saved = errno;
  struct stat st;
  errno = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISLNK(st.st_mode)
              ? ELOOP
              : saved;
  return ScopedFd();
}

ScopedFd OpenInFolder(int parent, const std::string& folder,
                      const std::string& name, int flags) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  open_how how = {.flags = static_cast<uint64_t>(flags),
                  .mode = 0,
                  .resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS};
  const std::string path = folder + "/" + name;
  const long fd = syscall(SYS_openat2, parent, path.c_str(), &how, sizeof how);
  // A kernel without openat2, or a sandbox that refuses it, leaves the
  // two steps to this side.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
    return ScopedFd(static_cast<int>(fd));
  const ScopedFd dir = OpenDirAt(parent, folder);
  if (!dir.valid()) return ScopedFd();
  return ScopedFd(openat(dir.get(), name.c_str(), flags));
}

ScopedFd MakeDirAt(int parent, const std::string& name) {
  // An existing entry of that name makes mkdirat fail without touching it,
  // a link included; the open then tells what it is. Any other failure
  // keeps its own errno: a full disk is no missing folder.
  if (mkdirat(parent, name.c_str(), kDirMode) != 0 && errno != EEXIST)
    return ScopedFd();
  return OpenDirAt(parent, name);
}

bool MakeDirs(const std::string& path) {
  // The directory part runs up to and including the last "/"; the last
  // component counts as a file name when it holds a dot, so that a caller
  // may pass the path of a file it is about to write.
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string dir_part = path.substr(0, name_at);
  const bool has_extension = path.find('.', name_at) != std::string::npos;
  // From position 1, so that the root of an absolute path is not created.
  for (size_t i = dir_part.find('/', 1); i != std::string::npos;
       i = dir_part.find('/', i + 1)) {
    if (!MakeDir(dir_part.substr(0, i))) return false;
  }
  return has_extension || MakeDir(path);
}

bool DeleteTree(const std::string& dir) {
  DeleteTreeAt(AT_FDCWD, dir);
  return true;
}

bool MoveTreeAside(const std::string& dir, std::string* aside_path) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return false;
  }
  // A fresh empty directory that the rename then replaces: rename(2) puts a
  // directory over an empty one in one step. Should a link take the
  // directory's place meanwhile, the rename moves the link itself, and
  // DeleteTree never enters it.
  std::string aside = dir + ".deleting-XXXXXX";
  if (!mkdtemp(aside.data())) return false;
  if (rename(dir.c_str(), aside.c_str()) != 0) {
    const int saved = errno;
    rmdir(aside.c_str());
    errno = saved;
    return false;
  }
  if (aside_path) *aside_path = std::move(aside);
  return true;
}

bool DiscardTree(const std::string& dir) {
  const size_t slash = dir.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : dir.substr(0, slash);
  std::vector<CFindEntry> leftovers;
  FindFiles(parent, "*.deleting-*", leftovers);
  for (const CFindEntry& e : leftovers)
    if (e.attributes == kAttrDirectory) DeleteTree(parent + "/" + e.name);

  std::string aside;
  if (!MoveTreeAside(dir, &aside)) return false;
  if (!aside.empty()) DeleteTree(aside);
  return true;
}
