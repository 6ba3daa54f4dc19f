/*
 * Exports, under an unmangled name, the function that hands out both window runners.
 */
#include "module/windowed_module.h"

#include "config/settings_dlg.h"
#include "display/saver_dlg.h"

extern "C" __attribute__((visibility("default"))) void
TalvennaInstallWindowedModes(WindowedModes* modes) {
  modes->run_settings = RunSettingsDialog;
  modes->run_saver = RunSaver;
}
