#include "updater/data_dirs.h"

#include <algorithm>
#include <functional>

#include "platform/dir_search.h"

bool IsCompleteSet(const std::string& dir) {
  std::vector<CFindEntry> entries;
  FindFiles(dir, "*", entries);
  bool has_page = false;
  for (const CFindEntry& e : entries) {
    if (e.name == kFeedFileName || e.name == kTemplateFileName) return false;
    if (e.name.ends_with(".html")) has_page = true;
  }
  return has_page;
}

int CountPages(const std::string& dir) {
  std::vector<CFindEntry> entries;
  FindFiles(dir, "*.html", entries);
  return static_cast<int>(entries.size());
}

bool ListPages(const std::string& dir, std::vector<std::string>* pages) {
  std::vector<CFindEntry> entries;
  if (!FindFiles(dir, "*.html", entries) || entries.empty()) return false;
  pages->clear();
  for (const CFindEntry& e : entries) pages->push_back(e.name);
  // The names of one directory are distinct, so the order is the same
  // whatever the sort; byte order keeps it independent of the locale.
  std::sort(pages->begin(), pages->end(), std::greater<>());
  return true;
}
