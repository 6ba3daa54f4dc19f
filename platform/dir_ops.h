// Directory operations shared by the update cycle, the rotation of data
// directories and the default page: creating every directory of a path,
// opening and making directories without following links, and deleting a
// tree of what this system made.
//
// Links: a path's components before its last one are followed wherever
// they lead (the data folder may live behind a link); a link as the last
// component, and every link inside a tree, is never followed or entered.
// The tree operations work from directory handles, so a directory swapped
// for a link while they run cannot redirect them.
//
// Modes: directories are made with mode 0755 and never more, whatever the
// umask (it may still remove more), so no other user can write into them.
//
// Failure: MakeDirs stops at the first directory it cannot make, since
// none below it could be made either; failed file-system calls never stop
// DeleteTree, which ignores them. Nothing throws.
// Thread: any; they take no locks, so two callers must not work on the
// same tree at once.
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

// Creates, with mode 0755, each directory of `path` in turn from the first
// "/" after position 0 on, and then `path` itself unless its last component
// holds a "." (it is taken for a file name then). A directory that exists
// already is taken as it is, and so is a link to one, also as the last
// component: a data folder that is itself a link counts as there (OpenDirAt
// still refuses to open it). Returns true when afterwards every one of them
// is a directory: `path`, or for a last component with a "." the directory
// above it, is there to be used. Returns false, with errno telling why,
// when one could not be made: what mkdir(2) gave, or ENOTDIR when an entry
// of that name is no directory (a file, a dangling link). The empty path
// fails with ENOENT.
bool MakeDirs(const std::string& path);

// Deletes `dir` with the regular files and directories in it that this
// system creates (directories with the owner's write permission, and
// regular writable files); read-only entries, links and every other kind
// of entry stay, and so do the directories that hold them. A link given as
// `dir` is left alone, never entered. Always returns true, also when `dir`
// does not exist.
bool DeleteTree(const std::string& dir);

// Takes the directory `dir` away from its name in one rename, to a fresh
// folder "<name>.deleting-XXXXXX" beside it, whose path goes to
// `*aside_path` (may be null; left alone when nothing was moved). This is
// the quick half of DiscardTree: what is moved aside is deleted by the next
// DiscardTree beside it. Returns true when nothing is left under `dir`'s
// name: it was moved aside, or it did not exist. Returns false, with `dir`
// untouched, when it could not be moved aside, errno telling why: ELOOP for
// a link (never entered), ENOTDIR for another kind of entry, else what the
// rename gave.
bool MoveTreeAside(const std::string& dir, std::string* aside_path = nullptr);

// Takes the directory `dir` away from its name in one rename (MoveTreeAside)
// and then deletes it as DeleteTree does, so that a crash or a kill at any
// moment leaves either the whole tree under its name or nothing there: never
// half of it. The tree goes to a fresh folder "<name>.deleting-XXXXXX" beside
// it, which keeps whatever DeleteTree leaves. First every directory named
// "*.deleting-*" beside `dir` (of any name: the leftovers of calls that a
// kill cut short) is deleted as DeleteTree does, so they do not pile up.
// Returns true when nothing is left under `dir`'s name: it was moved aside,
// or it did not exist. Returns false, with `dir` untouched, when it could
// not be moved aside, errno telling why: ELOOP for a link (never entered),
// ENOTDIR for another kind of entry, else what the rename gave.
bool DiscardTree(const std::string& dir);

#endif  // TALVENNA_PLATFORM_DIR_OPS_H_
