// Directory operations shared by the update cycle, the rotation of data
// directories and the default page: creating every directory of a path and
// deleting a tree of what this system made.
//
// Failure: failed file-system calls never stop either operation; MakeDirs
// only folds them into its result, DeleteTree ignores them. Nothing throws.
// Thread: any; they take no locks, so two callers must not work on the
// same tree at once.
#ifndef TALVENNA_UPDATER_DIR_OPS_H_
#define TALVENNA_UPDATER_DIR_OPS_H_

#include <string>

// Creates, with mode 0777 less the umask, each directory of `path` in turn
// from the first "/" after position 0 on, and then `path` itself unless its
// last component holds a "." (it is taken for a file name then). Returns
// true when every creation it tried succeeded: a directory that exists
// already counts as a failed creation, so the result is false for an
// absolute path (its first directories exist) even though everything
// missing was made.
bool MakeDirs(const std::string& path);

// Deletes `dir` with the regular files and directories in it that this
// system creates (directories with the owner's write permission, and
// regular writable files); read-only entries, links and every other kind
// of entry stay, and so do the directories that hold them. A link given as
// `dir` is left alone, never entered. Always returns true, also when `dir`
// does not exist.
bool DeleteTree(const std::string& dir);

// Takes the directory `dir` away from its name in one rename and then
// deletes it as DeleteTree does, so that a crash or a kill at any moment
// leaves either the whole tree under its name or nothing there: never half
// of it. The tree goes to a fresh folder "<name>.deleting-XXXXXX" beside
// it, which keeps whatever DeleteTree leaves. First every directory named
// "*.deleting-*" beside `dir` (of any name: the leftovers of calls that a
// kill cut short) is deleted as DeleteTree does, so they do not pile up.
// Returns true when nothing is left under `dir`'s name: it was moved aside,
// or it did not exist. Returns false, with errno set and `dir` untouched,
// when it could not be moved aside: it is not a directory (a link, say,
// which is never entered) or the rename failed.
bool DiscardTree(const std::string& dir);

#endif  // TALVENNA_UPDATER_DIR_OPS_H_
