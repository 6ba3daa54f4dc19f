// The entry point of the windowed-modes module (app/windowed_modes.h): the
// saver display of display/ and the settings dialog of config/.
#include "app/saver_app.h"
#include "app/windowed_modes.h"
#include "config/settings_dlg.h"
#include "display/saver_dlg.h"

extern "C" __attribute__((visibility("default"))) void
TalvennaInstallWindowedModes(CSaverApp* app) {
  app->run_settings_ = RunSettingsDialog;
  app->run_saver_ = RunSaver;
}
