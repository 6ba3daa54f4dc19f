// talvenna-saver: the Talvenna photo-and-news screen saver.
#include "app/saver_app.h"
#include "config/settings_dlg.h"

int main(int argc, char** argv) {
  theApp.run_settings_ = RunSettingsDialog;
  return AfxWinMain(theApp, argc, argv);
}
