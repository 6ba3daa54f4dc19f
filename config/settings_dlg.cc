#include "config/settings_dlg.h"

#include "app/saver_app.h"

void RunSettingsDialog(CSaverApp&) {}
