// The windowed modes as a module loaded only to show.
//
// The saver display and the settings dialog need GTK and WebKit, whose
// loading alone takes several times as long as the rest of the start-up of
// a download-only run, which a timer starts every few hours. So they are
// built into a module of their own, kWindowedModule
// (module/windowed_module.h), that the program loads only for a mode that
// opens a window; the download-only mode and every other windowless path
// never map it, nor GTK or WebKit. The module uses the program's own core,
// updater and platform code, which the program exports to it.
//
// Where the module is looked for, by absolute path only, never through
// LD_LIBRARY_PATH or the current directory: beside the running executable
// (/proc/self/exe) as the build tree has it, then in the install tree's
// module folder, TALVENNA_MODULE_DIR relative to the executable's folder.
//
// Thread: the main thread, before any other thread exists.
#ifndef TALVENNA_APP_WINDOWED_MODES_H_
#define TALVENNA_APP_WINDOWED_MODES_H_

#include <string>

#include "module/windowed_module.h"

// True for the modes that open a window and so need the module.
bool IsWindowedMode(const std::string& cmd_line);

// Loads the module and lets it fill `*modes` with its runners. On false
// `*err` says why on one line, naming the file or the folders looked in,
// and `*modes` is unchanged. A loaded module stays for the life of the
// process.
bool InstallWindowedModes(WindowedModes* modes, std::string* err);

#endif  // TALVENNA_APP_WINDOWED_MODES_H_
