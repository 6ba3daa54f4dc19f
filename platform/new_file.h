// New files: how this system makes every file that it then writes, always
// anew, so that nothing is written into an entry that had its name before (a
// file something else put there, a link of either kind); the copy of bytes
// into one; and the reasons given when a file or folder will not do.
//
// Thread: any.
//
// Failure: nothing throws; errno says why.
#ifndef TALVENNA_PLATFORM_NEW_FILE_H_
#define TALVENNA_PLATFORM_NEW_FILE_H_

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/scoped_fd.h"

// Makes the file `path` inside the directory open as `dir_fd` (with
// AT_FDCWD, `path` as it stands) with O_CREAT | O_EXCL and mode 0644 at
// most, whatever the umask, and returns it open for writing only. An entry
// that has the name already fails the call and stays as it was, nothing
// opened or followed: errno is ELOOP for a symbolic link and EEXIST for any
// other, a hard link to a file elsewhere among them; other failures give
// the errno of openat(2).
//
// With `replace_lone_file`, a regular file that no other name links to,
// which can only be a copy that this caller made before, is removed first
// and the new file made in its place.
ScopedFd MakeNewFile(int dir_fd, const std::string& path,
                     bool replace_lone_file);

// How CopyBytes ended: the bytes all copied; the cancel flag seen set or
// the deadline passed; `from` ending early (no error: errno means
// nothing), or a read or a write failing, errno telling why.
enum class CopyEnd {
  kDone,
  kCancelled,
  kDeadline,
  kEnded,
  kReadFailed,
  kWriteFailed
};

// Copies the bytes [0, `bytes`) of the open file `from` (read at their
// offsets, whatever the file's own) to the open file `to` (written at its
// offset), in pieces small enough that a set `cancel` (may be null) or a
// passed `deadline` (on `clock`) is seen at once. `*copied` gets the bytes
// copied, also when the copy fails (a failed write may have left part of one
// more piece). Both files stay the caller's and open. Between regular files
// the kernel copies (copy_file_range(2)) where it can.
CopyEnd CopyBytes(int from, uint64_t bytes, int to,
                  const std::atomic<bool>* cancel, Clock::time_point deadline,
                  uint64_t* copied, const Clock& clock = SteadyClock());

// The reason to give for a file or folder that could not be made or opened
// because of the entry that has its name, by the errno of the failure:
// "is a link" for ELOOP, "exists already" for EEXIST; null for any other.
const char* EntryInTheWay(int error);

// The failure of the step on `path` by the current errno: "<path>: " and
// the entry in the way (EntryInTheWay) or else `what` and the system's
// reason (strerror).
std::string PathFailure(const std::string& path, const std::string& what);

// The user's effective uid, asked of the system once: the program never
// changes whom it runs as.
uid_t OwnUid();

// Why the file of `st` (fstat of what was opened) is not a private file of
// the user's own, or "" when it is: a regular file, owned by the user, no
// access for group or others. Else "not a regular file", "owned by another
// user (uid N)" or "open to others (mode 0640, not 0600)".
std::string PrivateFileRefusal(const struct stat& st);

// Why the folder of `st` is not one that only the user can change, or ""
// when it is: a directory, owned by the user, that neither group nor
// others may write. Else "not a directory", "owned by another user (uid
// N)" or "writable by others (mode 0775)".
std::string OwnFolderRefusal(const struct stat& st);

#endif  // TALVENNA_PLATFORM_NEW_FILE_H_
