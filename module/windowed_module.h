// The windowed modes' module: the saver display of display/ and the
// settings dialog of config/, which the program loads only for a mode that
// opens a window (app/windowed_modes.h says why). This header is all that
// the start-up sees of it, the file name and the one entry point; it holds
// no toolkit type, so the program includes it without a display library.
//
// Thread: the runners run on the main thread, which becomes GTK's.
#ifndef TALVENNA_MODULE_WINDOWED_MODULE_H_
#define TALVENNA_MODULE_WINDOWED_MODULE_H_

#include <functional>
#include <string>

#include "core/data_folder.h"
#include "core/settings.h"
#include "platform/win_app.h"

inline constexpr char kWindowedModule[] = "talvenna-windows.so";

// The runners of the two windowed modes. Each shows its window until it
// ends and returns true; when no display can be opened it does nothing but
// print one line "<app name>: cannot open the display" on standard error,
// and returns false. An empty runner is a mode that cannot run.
struct WindowedModes {
  // The saver on `settings` and the data folder `folder`, with `transfer`
  // for its updates; as a preview in the window `preview_window` of the
  // display unless that is 0 (CSaverApp::PreviewWindowOf).
  std::function<bool(const std::string& app_name, const SaverSettings& settings,
                     const TransferSetup& transfer, DataFolder& folder,
                     unsigned long preview_window)>
      run_saver;
  // The settings dialog on `settings`, which it saves into `store`.
  std::function<bool(CWinApp& store, SaverSettings& settings)> run_settings;
};

// The module's one entry point: fills `*modes` with its runners.
extern "C" void TalvennaInstallWindowedModes(WindowedModes* modes);

#endif  // TALVENNA_MODULE_WINDOWED_MODULE_H_
