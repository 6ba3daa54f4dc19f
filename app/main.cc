// talvenna-saver: the Talvenna photo-and-news screen saver.
#include <cstdio>
#include <cstring>

#include "app/saver_app.h"
#include "app/windowed_modes.h"

namespace {

// What --help prints: one line per mode.
const char kUsage[] =
    "Usage: talvenna-saver [/s | /S | --saver | /c | -D | --help | --version]\n"
    "  /s         run the saver full screen until the next input\n"
    "  /S         the same as /s\n"
    "  --saver    the same as /s\n"
    "  /c         open the settings dialog (also: no arguments)\n"
    "  -D         download only: refresh the content, no window\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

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
  // Only a mode that opens a window loads the windowed module, so that the
  // download-only run from a timer starts without GTK and WebKit.
  theApp.SetCommandLine(argc, argv);
  if (IsWindowedMode(theApp.m_strCmdLine)) {
    std::string err;
    if (!InstallWindowedModes(&theApp.windowed_, &err)) {
      fprintf(stderr, "%s: cannot load the windowed modes: %s\n",
              theApp.m_strAppName.c_str(), err.c_str());
      return 1;
    }
  }
  return AfxWinMain(theApp, argc, argv);
}
