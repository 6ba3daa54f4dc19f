// The settings dialog.
#ifndef TALVENNA_CONFIG_SETTINGS_DLG_H_
#define TALVENNA_CONFIG_SETTINGS_DLG_H_

class CSaverApp;

// Runs the settings dialog modally on `app`'s settings record.
void RunSettingsDialog(CSaverApp& app);

#endif  // TALVENNA_CONFIG_SETTINGS_DLG_H_
