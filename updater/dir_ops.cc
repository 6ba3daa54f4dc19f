#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/saver_app.h"
#include "platform/dir_search.h"

bool CSaverApp::MakeDirs(const std::string& path) const {
  // Split as the path splitter does: the directory part up to and including
  // the last "/", then the last component's name and extension.
  const size_t slash = path.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string dirPart = path.substr(0, nameAt);
  const bool hasExtension = path.find('.', nameAt) != std::string::npos;

  bool ok = true;
  // From position 1, so that the root of an absolute path is not created.
  for (size_t i = dirPart.find('/', 1); i != std::string::npos;
       i = dirPart.find('/', i + 1)) {
    if (mkdir(dirPart.substr(0, i).c_str(), 0777) != 0) ok = false;
  }
  // A last component with a dot is taken for a file name.
  if (!hasExtension && mkdir(path.c_str(), 0777) != 0) ok = false;
  return ok;
}

bool CSaverApp::DeleteTree(const std::string& dir) const {
  // Never enter a directory through a link, whatever it points to.
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;

  std::vector<CFindEntry> entries;
  if (!FindFiles(dir, "*", entries)) return true;
  // Whole-value tests: only what this system creates is deleted; read-only
  // entries, links and every other kind of entry stay, with their parents.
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
