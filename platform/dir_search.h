// Directory search with attribute flags.
//
// Lists the entries of one directory whose names match a wildcard pattern,
// in byte order of their names, each with the attribute value that the
// directory operations and the data-directory rotation test by equality:
// kAttrDirectory for a directory, kAttrArchive for a regular file, plus
// kAttrReadOnly when the owner lacks write permission. A symbolic link gets
// kAttrReparsePoint and any other kind of entry kAttrDevice, values that
// are neither, so links are never followed, entered or removed.
//
// "." and ".." are never listed. Entry kinds come from lstat(2), so a link
// is reported as itself, whatever it points to.
//
// Thread: any; no state is kept between calls.
#ifndef TALVENNA_PLATFORM_DIR_SEARCH_H_
#define TALVENNA_PLATFORM_DIR_SEARCH_H_

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kAttrReadOnly = 1;
inline constexpr uint32_t kAttrDirectory = 16;
inline constexpr uint32_t kAttrArchive = 32;
inline constexpr uint32_t kAttrDevice = 64;
inline constexpr uint32_t kAttrReparsePoint = 1024;

struct stat;

// The attribute value of an entry of status `st` (lstat(2)), as listed.
uint32_t AttributesOf(const struct stat& st);

struct CFindEntry {
  std::string name;
  uint32_t attributes = 0;
};

// Fills `entries` with the entries of `dir` whose names match `pattern`
// (shell wildcards, as fnmatch(3) without flags: "*" or "*.html"). Returns
// false, with `entries` empty, when the directory cannot be listed.
bool FindFiles(const std::string& dir, const std::string& pattern,
               std::vector<CFindEntry>& entries);

// As FindFiles, for the directory open as `dir_fd` (a handle opened with
// O_DIRECTORY, which stays the caller's and open; its offset is moved).
// Working from a handle lists the directory that was opened, whatever its
// path names meanwhile.
bool FindFilesAt(int dir_fd, const std::string& pattern,
                 std::vector<CFindEntry>& entries);

// As FindFilesAt, the names alone, of every kind of entry, for a caller
// that tells entries apart by name only: no status is read per entry.
bool FindNamesAt(int dir_fd, const std::string& pattern,
                 std::vector<std::string>& names);

#endif  // TALVENNA_PLATFORM_DIR_SEARCH_H_
