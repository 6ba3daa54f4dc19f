#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/scoped_fd.h"

uint32_t AttributesOf(const struct stat& st) {
  uint32_t attributes;
  if (S_ISDIR(st.st_mode))
    attributes = kAttrDirectory;
  else if (S_ISREG(st.st_mode))
    attributes = kAttrArchive;
  else if (S_ISLNK(st.st_mode))
    return kAttrReparsePoint;
  else
    return kAttrDevice;
  if (!(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  return attributes;
}

bool FindFiles(const std::string& dir, const std::string& pattern,
               std::vector<CFindEntry>& entries) {
  entries.clear();
  const ScopedFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir_fd.valid() && FindFilesAt(dir_fd.get(), pattern, entries);
}

namespace {

// Calls `take` with the name of each entry of the directory open as
// `dir_fd` that matches `pattern`, "." and ".." left out. Reads the
// entries straight from the handle, from its start: a stream of its own
// would cost a copy of the handle and three calls to set it up.
template <typename Take>
bool ForEachName(int dir_fd, const std::string& pattern, Take take) {
  if (lseek(dir_fd, 0, SEEK_SET) != 0) return false;
  alignas(dirent64) char buf[1 << 15];
  for (;;) {
    const ssize_t n = getdents64(dir_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      if (fnmatch(pattern.c_str(), e->d_name, 0) == 0) take(e->d_name);
    }
  }
}

}  // namespace

bool FindFilesAt(int dir_fd, const std::string& pattern,
                 std::vector<CFindEntry>& entries) {
  entries.clear();
  const bool listed = ForEachName(dir_fd, pattern, [&](const char* name) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      entries.push_back({name, AttributesOf(st)});
  });
  if (!listed) {
    entries.clear();
    return false;
  }
  // std::string compares bytes as unsigned char, which is byte order.
  std::sort(
      entries.begin(), entries.end(),
      [](const CFindEntry& a, const CFindEntry& b) { return a.name < b.name; });
  return true;
}

bool FindNamesAt(int dir_fd, const std::string& pattern,
                 std::vector<std::string>& names) {
  names.clear();
  if (!ForEachName(dir_fd, pattern,
                   [&](const char* name) { names.emplace_back(name); })) {
    names.clear();
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}
