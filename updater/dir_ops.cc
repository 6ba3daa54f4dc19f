#include "updater/dir_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dir_search.h"

bool MakeDirs(const std::string& path) {
  // The directory part runs up to and including the last "/"; the last
  // component counts as a file name when it holds a dot, so that a caller
  // may pass the path of a file it is about to write.
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string dir_part = path.substr(0, name_at);
  const bool has_extension = path.find('.', name_at) != std::string::npos;
  bool ok = true;
  // From position 1, so that the root of an absolute path is not created.
  for (size_t i = dir_part.find('/', 1); i != std::string::npos;
       i = dir_part.find('/', i + 1)) {
    if (mkdir(dir_part.substr(0, i).c_str(), 0777) != 0) ok = false;
  }
  if (!has_extension && mkdir(path.c_str(), 0777) != 0) ok = false;
  return ok;
}

bool DeleteTree(const std::string& dir) {
  // Never enter a directory through a link, whatever it points to.
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  std::vector<CFindEntry> entries;
  if (!FindFiles(dir, "*", entries)) return true;
  // Whole-value tests: only what this system creates is deleted; read-only
  // entries, links and every other kind of entry stay, with their parents,
  // so a user's own file put into a data directory by mistake survives.
  for (const CFindEntry& e : entries) {
    const std::string path = dir + "/" + e.name;
    if (e.attributes == kAttrDirectory)
      DeleteTree(path);
    else if (e.attributes == kAttrArchive)
      unlink(path.c_str());
  }
  rmdir(dir.c_str());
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

  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  // A fresh empty directory that the rename then replaces: rename(2) puts a
  // directory over an empty one in one step.
  std::string aside = dir + ".deleting-XXXXXX";
  if (!mkdtemp(aside.data())) return false;
  if (rename(dir.c_str(), aside.c_str()) != 0) {
    const int saved = errno;
    rmdir(aside.c_str());
    errno = saved;
    return false;
  }
  DeleteTree(aside);
  return true;
}
