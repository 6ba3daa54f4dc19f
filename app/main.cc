// talvenna-saver: the Talvenna photo-and-news screen saver.
#include "app/saver_app.h"
#include "config/settings_dlg.h"

int main(int argc, char** argv) {
  theApp.m_pfnRunSettings = RunSettingsDialog;
  return AfxWinMain(theApp, argc, argv);
}
