#include "updater/data_dirs.h"

#include <fcntl.h>

#include <algorithm>
#include <functional>

#include "platform/dir_search.h"
#include "platform/scoped_fd.h"
#include "updater/dir_ops.h"

namespace {

// Lists `dir` as FindFiles does, except that a data directory that is a
// link is not listed: its pages would live wherever it points, and
// showing or emptying it would reach there.
bool ListDataDir(const std::string& dir, const std::string& pattern,
                 std::vector<CFindEntry>& entries) {
  entries.clear();
  const ScopedFd handle = OpenDirAt(AT_FDCWD, dir);
  return handle.valid() && FindFilesAt(handle.get(), pattern, entries);
}

}  // namespace

bool IsCompleteSet(const std::string& dir) {
  std::vector<CFindEntry> entries;
  ListDataDir(dir, "*", entries);
  bool has_page = false;
  for (const CFindEntry& e : entries) {
    if (e.name == kFeedFileName || e.name == kTemplateFileName) return false;
    if (e.name.ends_with(".html")) has_page = true;
  }
  return has_page;
}

int CountPages(const std::string& dir) {
  std::vector<CFindEntry> entries;
  ListDataDir(dir, "*.html", entries);
  return static_cast<int>(entries.size());
}

bool ListPages(const std::string& dir, std::vector<std::string>* pages) {
  std::vector<CFindEntry> entries;
  if (!ListDataDir(dir, "*.html", entries) || entries.empty()) return false;
  pages->clear();
  for (const CFindEntry& e : entries) pages->push_back(e.name);
  // The names of one directory are distinct, so the order is the same
  // whatever the sort; byte order keeps it independent of the locale.
  std::sort(pages->begin(), pages->end(), std::greater<>());
  return true;
}
