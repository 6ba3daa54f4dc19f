#include "updater/data_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/cancel.h"
#include "platform/dir_ops.h"
#include "platform/dir_search.h"
#include "platform/new_file.h"
#include "platform/scoped_fd.h"
#include "updater/formats.h"

namespace {

// The names in `dir` that match `pattern`, as FindNamesAt gives them,
// except that a data directory that is a link is not listed: its pages
// would live wherever it points, and showing or emptying it would reach
// there.
bool ListDataDir(const std::string& dir, const std::string& pattern,
                 std::vector<std::string>& names) {
  names.clear();
  const ScopedFd handle = OpenDirAt(AT_FDCWD, dir);
  struct stat st;
  return handle.valid() && fstat(handle.get(), &st) == 0 &&
         OwnFolderRefusal(st).empty() &&
         FindNamesAt(handle.get(), pattern, names);
}

// Whether `name` is all decimal digits.
bool IsNumber(std::string_view name) {
  return !name.empty() &&
         name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether an entry of this name at the top of a data directory is one
// that a cycle makes (EmptyingRefusal).
bool MadeByACycle(std::string_view name) {
  return IsNumber(name) || name == "TempImages" || name == kFeedFileName ||
         name == kTemplateFileName || name == kIncomingFileName ||
         (name.ends_with(".html") && IsNumber(name.substr(0, name.size() - 5)));
}
// Whether the files `a` and `b` hold the same bytes, with each `from` in
// `a` read as `to` when `from` is not empty (a page, which is read whole;
// other files are compared piece by piece).
bool SameBytes(int a, int b, const std::string& from, const std::string& to,
               const std::atomic<bool>* cancel) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (from.size() == to.size() && sa.st_size != sb.st_size) return false;
  if (from.empty())
    return SameBody(a, static_cast<uint64_t>(sa.st_size), b, cancel);
  std::optional<std::string> left =
      ReadWholeFile(a, static_cast<uint64_t>(sa.st_size), cancel);
  const std::optional<std::string> right =
      ReadWholeFile(b, static_cast<uint64_t>(sb.st_size), cancel);
  return left && right && SamePage(std::move(*left), *right, from, to, cancel);
}

// Whether the trees under the folders open as `a` and `b` are the same
// (SameSet). At the top (`from` not empty) the working files of `a` are
// left out and its pages read with `from` as `to`.
bool SameTree(int a, int b, const std::string& from, const std::string& to,
              const std::atomic<bool>* cancel) {
  std::vector<CFindEntry> left, right;
  if (!FindFilesAt(a, "*", left) || !FindFilesAt(b, "*", right)) return false;
  const bool top = !from.empty();
  if (top)
    std::erase_if(left, [](const CFindEntry& e) {
      return e.name == kFeedFileName || e.name == kTemplateFileName;
    });
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    const CFindEntry& l = left[i];
    if (l.name != right[i].name || l.attributes != right[i].attributes)
      return false;
    if ((l.attributes & ~kAttrReadOnly) == kAttrDirectory) {
      const ScopedFd sub_a = OpenDirAt(a, l.name), sub_b = OpenDirAt(b, l.name);
      if (!sub_a.valid() || !sub_b.valid() ||
          !SameTree(sub_a.get(), sub_b.get(), "", "", cancel))
        return false;
    } else if ((l.attributes & ~kAttrReadOnly) == kAttrArchive) {
      constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
      const ScopedFd file_a(openat(a, l.name.c_str(), kFlags));
      const ScopedFd file_b(openat(b, l.name.c_str(), kFlags));
      const bool page = top && l.name.ends_with(".html");
      if (!file_a.valid() || !file_b.valid() ||
          !SameBytes(file_a.get(), file_b.get(), page ? from : "",
                     page ? to : "", cancel))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadWholeFile(int fd, uint64_t size,
                                         const std::atomic<bool>* cancel) {
  std::string text(size, '\0');
  for (uint64_t at = 0; at < size;) {
    if (IsCancelled(cancel)) return std::nullopt;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(1 << 16, size - at));
    const ssize_t n = pread(fd, text.data() + at, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    at += static_cast<uint64_t>(n);
  }
  if (IsCancelled(cancel)) return std::nullopt;
  return text;
}

bool SameBody(int a, uint64_t bytes, int b, const std::atomic<bool>* cancel) {
  char left[1 << 16], right[1 << 16];
  for (uint64_t at = 0;;) {
    if (IsCancelled(cancel)) return false;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(sizeof left, bytes - at));
    if (want == 0) return true;
    const ssize_t n = pread(a, left, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t got = 0;
    while (got < static_cast<size_t>(n)) {
      const ssize_t m = pread(b, right + got, static_cast<size_t>(n) - got,
                              static_cast<off_t>(at + got));
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return false;
      got += static_cast<size_t>(m);
    }
    if (memcmp(left, right, got) != 0) return false;
    at += got;
  }
}

bool SamePage(std::string built, const std::string& shown,
              const std::string& from, const std::string& to,
              const std::atomic<bool>* cancel) {
  return ReplaceAll(built, from, to, shown.size(), cancel) && built == shown;
}

bool SameSet(int built, const std::string& built_path,
             const std::string& on_show, const std::atomic<bool>* cancel) {
  const ScopedFd shown = OpenDirAt(AT_FDCWD, on_show);
  return shown.valid() &&
         SameTree(built, shown.get(), built_path + "/", on_show + "/", cancel);
}

std::string ForeignFolderReason(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  const std::string why = OwnFolderRefusal(st);
  return why.empty() ? "" : dir + ": " + why;
}

std::string EmptyingRefusal(const std::string& dir) {
  if (std::string why = ForeignFolderReason(dir); !why.empty()) return why;
  std::vector<std::string> names;
  const ScopedFd handle = OpenDirAt(AT_FDCWD, dir);
  if (handle.valid()) FindNamesAt(handle.get(), "*", names);
  for (const std::string& name : names)
    if (!MadeByACycle(name))
      return dir + ": holds " + name + ", which the saver did not make";
  return "";
}

bool IsCompleteSet(const std::string& dir) {
  std::vector<std::string> names;
  ListDataDir(dir, "*", names);
  bool has_page = false;
  for (const std::string& name : names) {
    if (name == kFeedFileName || name == kTemplateFileName) return false;
    if (name.ends_with(".html")) has_page = true;
  }
  return has_page;
}

int CountPages(const std::string& dir) {
  std::vector<std::string> names;
  ListDataDir(dir, "*.html", names);
  return static_cast<int>(names.size());
}

bool ListPages(const std::string& dir, std::vector<std::string>* pages) {
  std::vector<std::string> names;
  if (!ListDataDir(dir, "*.html", names) || names.empty()) return false;
  // The names of one directory are distinct, so the order is the same
  // whatever the sort; byte order keeps it independent of the locale.
  std::sort(names.begin(), names.end(), std::greater<>());
  *pages = std::move(names);
  return true;
}
