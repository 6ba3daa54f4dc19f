// The page files of one data directory: how many there are, and their
// names in the order the slideshow shows them.
//
// Pure functions of the file system; any thread. Nothing throws.
#ifndef TALVENNA_UPDATER_DATA_DIRS_H_
#define TALVENNA_UPDATER_DATA_DIRS_H_

#include <string>
#include <vector>

// The number of entries of `dir` named "*.html"; 0 when there are none or
// the directory cannot be listed.
int CountPages(const std::string& dir);

// Replaces `*pages` by the names (without directory) of the entries of
// `dir` named "*.html", in descending byte order, never numeric: 0.html …
// 11.html come as 9, 8, …, 2, 11, 10, 1, 0. Returns false and leaves
// `*pages` unchanged when there is none or the directory cannot be listed.
bool ListPages(const std::string& dir, std::vector<std::string>* pages);

#endif  // TALVENNA_UPDATER_DATA_DIRS_H_
