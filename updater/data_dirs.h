// The page files of one data directory: whether they make a complete set,
// how many there are, their names in the order the slideshow shows them,
// and whether the directory may be shown, emptied or deleted at all. The
// rules a user sees (what counts as a set, links, folders not the user's
// own, what the saver deletes) are README's "Where the pages live".
//
// Thread: any; pure functions of the file system.
//
// Failure: nothing throws. A data directory that is a link, or one that is
// not the user's own (ForeignFolderReason), counts as one that cannot be
// listed: no set, no page; links above it are followed.
#ifndef TALVENNA_UPDATER_DATA_DIRS_H_
#define TALVENNA_UPDATER_DATA_DIRS_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The cycle's working files inside a data directory.
inline constexpr char kFeedFileName[] = "index.xml";
inline constexpr char kTemplateFileName[] = "temp.html";
// The working file at the top of a data directory that an answer from the
// server arrives in while the set is deferred (updater/set_writer.h).
inline constexpr char kIncomingFileName[] = "incoming.part";

// Why the folder `dir` (a data folder or a data directory) is neither
// shown nor updated: "<dir>: " and the reason of OwnFolderRefusal
// (platform/new_file.h) when it is not the user's own or others may write
// it; "" when it is, or when it is no directory (nothing of that name, a
// link, a file), which is never listed or emptied anyway.
std::string ForeignFolderReason(const std::string& dir);

// Why the data directory `dir` must not be emptied or deleted:
// ForeignFolderReason, else, for the first entry at its top (in byte order)
// that no cycle makes, "<dir>: holds <name>, which the saver did not make".
// A cycle makes, by name, the pages "N.html", the folders "N" and
// TempImages and the working files (N: decimal digits). "" when `dir` may
// go, also when it is no directory, a link included, or cannot be listed:
// those are never emptied anyway (platform/dir_ops.h).
std::string EmptyingRefusal(const std::string& dir);

// True when `dir` can be listed and holds at least one entry named
// "*.html" and neither working file (of any kind of entry): a cycle removes
// those last, so a directory that holds one is a set that a crash, a kill
// or a power cut cut short.
bool IsCompleteSet(const std::string& dir);

// The number of entries of `dir` named "*.html"; 0 when there are none or
// the directory cannot be listed.
int CountPages(const std::string& dir);

// Replaces `*pages` by the names (without directory) of the entries of
// `dir` named "*.html", in descending byte order, never numeric: 0.html …
// 11.html come as 9, 8, …, 2, 11, 10, 1, 0. Returns false and leaves
// `*pages` unchanged when there is none or the directory cannot be listed.
bool ListPages(const std::string& dir, std::vector<std::string>* pages);

// True when the set being built in `built_path`, open as `built` (its
// working files left out), and the complete set in `on_show` hold the same
// tree: the same names, each a folder in both or a regular file in both
// with the same read-only flag and the same bytes. A page (a "*.html" at
// the top) names the files of its own directory by their paths, so in a
// page of `built` each "<built_path>/" is read as "<on_show>/": two sets
// built from the same documents and resources agree. A link or any other
// kind of entry in either, and an `on_show` that is a link or cannot be
// listed, make them differ. Reads every file of both whole; a set `cancel`
// flag gives false.
bool SameSet(int built, const std::string& built_path,
             const std::string& on_show, const std::atomic<bool>* cancel);

// The pieces of SameSet, for a set that is compared as it is built
// (updater/set_writer.h); a set `cancel` flag gives false.
//
// Whether the bytes [0, `bytes`) of the open file `a` are the whole of the
// open file `b`, read piece by piece. The caller has seen (fstat) that `b`
// holds `bytes` bytes: nothing is read past them.
bool SameBody(int a, uint64_t bytes, int b, const std::atomic<bool>* cancel);
// Whether the page text `built`, with each `from` in it read as `to`, is
// `shown`.
bool SamePage(std::string built, const std::string& shown,
              const std::string& from, const std::string& to,
              const std::atomic<bool>* cancel);
// The whole of the open file `fd`, which the caller has seen (fstat) holds
// `size` bytes, read from its start; nothing when it cannot be read or ends
// before.
std::optional<std::string> ReadWholeFile(int fd, uint64_t size,
                                         const std::atomic<bool>* cancel);

#endif  // TALVENNA_UPDATER_DATA_DIRS_H_
