#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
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

bool FindFilesAt(int dir_fd, const std::string& pattern,
                 std::vector<CFindEntry>& entries) {
  entries.clear();
  // The stream takes a handle of its own, so the caller's stays open; the
  // copy shares its offset, hence the rewind.
  ScopedFd copy(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  DIR* d = copy.valid() ? fdopendir(copy.get()) : nullptr;
  if (!d) return false;
  // From here on the stream closes the copy.
  copy.release();
  rewinddir(d);
  while (const dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (fnmatch(pattern.c_str(), e->d_name, 0) != 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({e->d_name, AttributesOf(st)});
  }
  closedir(d);
  // std::string compares bytes as unsigned char, which is byte order.
  std::sort(
      entries.begin(), entries.end(),
      [](const CFindEntry& a, const CFindEntry& b) { return a.name < b.name; });
  return true;
}
