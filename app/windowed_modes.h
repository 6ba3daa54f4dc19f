// The windowed modes as a module loaded only to show.
//
// The saver display and the settings dialog need GTK and WebKit, whose
// loading alone takes several times as long as the rest of a download-only
// run, which a timer starts every few hours. So they are built into a
// module of their own, kWindowedModule (module/windowed_module.h), that the
// program loads only for a mode that opens a window; it uses the program's
// own core, updater and platform code, which the program exports to it
// (HACKING.md, "How the program and its modules are linked"). The idle
// watch of --watch is a module of its own too, kWatchModule
// (watch/watch_module.h), found and checked the same way. Where a module is
// looked for and which one is refused are README's "Installing for a
// desktop user"; WindowedModuleFolders and OpenModule carry them out.
//
// Thread: the main thread, before any other thread exists.
#ifndef TALVENNA_APP_WINDOWED_MODES_H_
#define TALVENNA_APP_WINDOWED_MODES_H_

#include <string>
#include <vector>

#include "module/windowed_module.h"
#include "platform/scoped_fd.h"
#include "watch/watch_module.h"

// True for the modes that open a window and so need the module.
bool IsWindowedMode(const std::string& cmd_line);

// The folders to look for the module in, in order, for the executable at
// the absolute path `exe_path`: its own folder, `relative_dir` taken from
// that folder, and `installed_dir`; each lexically normal and without a
// trailing separator, and each only at its first place.
std::vector<std::string> WindowedModuleFolders(
    const std::string& exe_path, const std::string& relative_dir,
    const std::string& installed_dir);

// Opens the module file `name` (kWindowedModule, kWatchModule) in the
// first of `folders` that holds an entry of that name and returns it open
// for reading (close-on-exec), with `*path` set to its path, when it is a
// regular file, no link, and it and its folder are owned by root or the
// effective user and writable by no one else. A refused module is not
// passed over for a later folder, so a planted one is heard of. The checks
// are made on the descriptor, so what is checked is what a load maps. On
// failure the descriptor is invalid, `*path` unchanged, and `*err` says why on
// one line: "<path>: is a link", "<path>: not a regular file",
// "<path>: owned by another user (uid N)", "<path>: writable by group or
// others (mode 0NNN)" (of the module or of its folder), "<path>: " and
// the system's reason when it cannot be opened, or "no <module> in <A>,
// <B> or <C>" when no folder holds one.
ScopedFd OpenModule(const char* name, const std::vector<std::string>& folders,
                    std::string* path, std::string* err);

// Finds the module in the folders of the running executable, loads it and
// lets it fill `*modes` with its runners. On false `*err` says why on one
// line, naming the file or the folders looked in, and `*modes` is
// unchanged. A loaded module stays for the life of the process.
bool InstallWindowedModes(WindowedModes* modes, std::string* err);

// The watch module's entry point.
using WatchEntry = decltype(&TalvennaRunWatch);

// Finds the watch's module as InstallWindowedModes finds its own, loads it
// and returns its entry point; null, with `*err` set as there, on failure.
WatchEntry LoadWatchModule(std::string* err);

#endif  // TALVENNA_APP_WINDOWED_MODES_H_
