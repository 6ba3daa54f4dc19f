// talvenna-saver: the Talvenna photo-and-news screen saver.
#include <cstdio>
#include <cstring>

#include "app/saver_app.h"
#include "app/watch_time.h"
#include "app/windowed_modes.h"

namespace {

// What --help prints: one line per mode.
const char kUsage[] =
    "Usage: talvenna-saver [/s | /S | --saver | /c | -D | --watch [MINUTES] |\n"
    "                       --status | --help | --version]\n"
    "  /s         run the saver full screen until the next input\n"
    "  /S         the same as /s\n"
    "  --saver    the same as /s\n"
    "  /c         open the settings dialog (also: no arguments)\n"
    "  -D         download only: refresh the content, no window\n"
    "  --watch [MINUTES]\n"
    "             run the saver whenever the user has been idle MINUTES\n"
    "             (default 2, fractions allowed), until ended\n"
    "  --status   print the data folder, the set on show and the last update\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

const char kWatchUsage[] = "Usage: talvenna-saver --watch [MINUTES]\n";

// The watch runs from a module of its own, which holds the display
// libraries that -D must never map; it opens no window.
int Watch(int argc, char** argv) {
  unsigned ms = kDefaultWatchMs;
  if (argc > 3 || (argc == 3 && !ParseWatchMinutes(argv[2], &ms))) {
    fputs(kWatchUsage, stderr);
    fputs("  MINUTES: a number of minutes from 0.01 to 1440, such as 0.5\n",
          stderr);
    return 2;
  }
  std::string err;
  const WatchEntry run_watch = LoadWatchModule(&err);
  if (!run_watch) {
    fprintf(stderr, "%s: cannot load the watch: %s\n", theApp.app_name.c_str(),
            err.c_str());
    return 1;
  }
  return run_watch(theApp.app_name.c_str(), ms);
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version as the first argument answer before anything else
  // runs, settings included; they select no mode of the command line
  // (CSaverApp::ModeOf), where they would do nothing.
  if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
    puts("talvenna-saver " TALVENNA_VERSION);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "--watch") == 0) return Watch(argc, argv);
  // --status only reads: the settings, the data folder and the record of
  // the last update.
  if (argc >= 2 && strcmp(argv[1], "--status") == 0) {
    theApp.LoadSettings();
    fputs(theApp.StatusText().c_str(), stdout);
    return 0;
  }
  // Only a mode that opens a window loads the windowed module, so that the
  // download-only run from a timer starts without GTK and WebKit.
  theApp.SetCommandLine(argc, argv);
  if (IsWindowedMode(theApp.cmd_line)) {
    std::string err;
    if (!InstallWindowedModes(&theApp.windowed, &err)) {
      fprintf(stderr, "%s: cannot load the windowed modes: %s\n",
              theApp.app_name.c_str(), err.c_str());
      return 1;
    }
  }
  return AfxWinMain(theApp, argc, argv);
}
