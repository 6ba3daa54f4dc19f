// Reading symbolic links: the target of any link, and through
// /proc/self/exe the path of the running executable.
//
// A link's text is given as the kernel holds it, of any length and any
// bytes but NUL, resolved no further.
//
// Failure: nothing throws. On false the result is left unchanged, errno is
// what readlink(2) gave, and `*err` (when err is not null) is its
// strerror text: "No such file or directory" for a missing entry,
// "Invalid argument" for an entry that is not a link. On true `*err` is
// unchanged.
//
// Thread: any; nothing is kept between calls.
#ifndef TALVENNA_PLATFORM_READ_LINK_H_
#define TALVENNA_PLATFORM_READ_LINK_H_

#include <string>

// Sets `*target` to the text of the link `link`; the link itself is read,
// never followed, also when it is dangling.
bool ReadLink(const std::string& link, std::string* target,
              std::string* err = nullptr);

// Sets `*path` to the full path of the running executable: absolute, with
// every link on the way resolved. When the executable's file has been
// deleted or replaced since the process started (an upgrade while it
// runs), the kernel adds " (deleted)" to it. It fails, as ReadLink does,
// where /proc is not mounted.
bool RunningExecutablePath(std::string* path, std::string* err = nullptr);

#endif  // TALVENNA_PLATFORM_READ_LINK_H_
