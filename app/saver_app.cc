#include "app/saver_app.h"

CSaverApp theApp;

CSaverApp::CSaverApp() = default;

CSaverApp::~CSaverApp() = default;

CSaverApp::Mode CSaverApp::ModeOf(const std::string& cmdLine) {
  if (cmdLine.empty()) return Mode::kSettings;
  if (cmdLine.size() >= 2 && cmdLine[0] == '-' && cmdLine[1] == 'D')
    return Mode::kDownloadOnly;
  if (cmdLine[0] != '/' || cmdLine.size() < 2) return Mode::kNone;
  switch (cmdLine[1]) {
    case 'S':
    case 's':
      return Mode::kSaver;
    case 'c':
      return Mode::kSettings;
    default:
      return Mode::kNone;
  }
}

bool CSaverApp::InitInstance() {
  // The original platform switched on control hosting and a 3-D dialog look
  // here; GTK needs neither.
  LoadSettings();
  switch (ModeOf(m_strCmdLine)) {
    case Mode::kDownloadOnly:
      m_nExitCode = DownloadOnly() ? 0 : 1;
      break;
    case Mode::kSaver:
      if (run_saver_) run_saver_(*this);
      break;
    case Mode::kSettings:
      if (run_settings_) run_settings_(*this);
      break;
    case Mode::kNone:
      break;
  }
  return false;
}
