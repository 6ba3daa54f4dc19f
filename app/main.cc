// talvenna-saver: the Talvenna photo-and-news screen saver.
#include <cstdio>

#include "app/saver_app.h"
#include "app/windowed_modes.h"

int main(int argc, char** argv) {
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
