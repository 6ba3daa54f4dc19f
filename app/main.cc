// talvenna-saver: the Talvenna photo-and-news screen saver.
#include "app/saver_app.h"
#include "config/settings_dlg.h"
#include "display/saver_dlg.h"

int main(int argc, char** argv) {
  theApp.run_settings_ = RunSettingsDialog;
  theApp.run_saver_ = RunSaver;
  return AfxWinMain(theApp, argc, argv);
}
