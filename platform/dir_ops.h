// Directory operations of the update cycle, the data folder and the default
// page: making, opening and deleting directories. A path's components
// before its last one are followed wherever they lead (the data folder may
// live behind a link); a link as the last component, and every link inside
// a tree, is never followed or entered, and the tree operations work from
// directory handles, so a directory swapped for a link while they run
// cannot redirect them. Directories are made with mode 0755 and never more,
// whatever the umask, so no other user can write into them.
//
// Thread: any; they take no locks, so two callers must not work on the
// same tree at once.
//
// Failure: nothing throws; each call says what errno tells.
#ifndef TALVENNA_PLATFORM_DIR_OPS_H_
#define TALVENNA_PLATFORM_DIR_OPS_H_

#include <string>

#include "platform/scoped_fd.h"

// Opens the directory `name` inside the directory open as `parent` (or,
// with AT_FDCWD, the path `name`) for listing and for the *at calls,
// without following a link as its last component. On failure the handle
// is invalid and errno is ELOOP when that component is a link, else what
// openat(2) gave (ENOENT, ENOTDIR for another kind of entry, …).
ScopedFd OpenDirAt(int parent, const std::string& name);

// Opens the entry `name` of the folder `folder` of the directory open as
// `parent` (each a single name) with `flags`, O_CLOEXEC and O_NOFOLLOW
// added: in one call where the kernel can (openat2(2), which follows no
// link anywhere on the way), else the folder as OpenDirAt opens it and the
// entry inside it. A link as either fails with ELOOP; other failures give
// what openat(2) gave.
ScopedFd OpenInFolder(int parent, const std::string& folder,
                      const std::string& name, int flags);

// Makes the directory `name` inside `parent` (as OpenDirAt takes them)
// with mode 0755 when nothing has that name, and opens it as OpenDirAt
// does; an existing directory is opened as it is, and a link or another
// kind of entry fails as there. A folder that cannot be made fails with
// the reason mkdirat(2) gave (ENOSPC, EROFS, EACCES, …).
ScopedFd MakeDirAt(int parent, const std::string& name);

// Creates, with mode 0755, each missing directory of `path` in turn, and
// `path` itself unless its last component holds a "." (a file name then). A
// directory that exists, or a link to one (also as the last component: a
// data folder that is itself a link counts as there), is taken as it is.
// Returns true when afterwards every one is a directory. Returns false at
// the first that could not be made (none below it could be), errno telling
// why: what mkdir(2) gave, or ENOTDIR when an entry of that name is no
// directory (a file, a dangling link); the empty path fails with ENOENT.
bool MakeDirs(const std::string& path);

// Deletes `dir` with the regular files and directories in it that this
// system creates (directories with the owner's write permission, and
// regular writable files); read-only entries, links and every other kind
// of entry stay, and so do the directories that hold them. A link given as
// `dir` is left alone, never entered. A failed file-system call is passed
// over. Always returns true, also when `dir` does not exist.
bool DeleteTree(const std::string& dir);

// Takes the directory `dir` away from its name in one rename, to a fresh
// folder "<name>.deleting-XXXXXX" beside it, whose path goes to
// `*aside_path` (may be null; left alone when nothing was moved); the next
// DiscardTree beside it deletes it. Returns true when nothing is left under
// `dir`'s name: it was moved aside, or it did not exist. Returns false, with
// `dir` untouched, when it could not be moved aside, errno telling why: ELOOP
// for a link (never entered), ENOTDIR for another kind of entry, else what the
// rename gave.
bool MoveTreeAside(const std::string& dir, std::string* aside_path = nullptr);

// First deletes, as DeleteTree does, every directory "*.deleting-*" beside
// `dir` (of any name: what earlier calls moved aside or a kill cut short);
// then moves `dir` aside (MoveTreeAside) and deletes it as DeleteTree does,
// so that a crash or a kill at any moment leaves either the whole tree under
// its name or nothing there, never half of it. What DeleteTree leaves stays
// in the folder aside. Returns as MoveTreeAside does.
bool DiscardTree(const std::string& dir);

#endif  // TALVENNA_PLATFORM_DIR_OPS_H_
