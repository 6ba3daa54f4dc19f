#include "app/saver_app.h"

#include <cstdio>

CSaverApp theApp;

CSaverApp::CSaverApp() = default;

CSaverApp::~CSaverApp() = default;

CSaverApp::Mode CSaverApp::ModeOf(const std::string& cmd_line) {
  if (cmd_line.empty()) return Mode::kSettings;
  if (cmd_line.size() >= 2 && cmd_line[0] == '-' && cmd_line[1] == 'D')
    return Mode::kDownloadOnly;
  if (cmd_line[0] != '/' || cmd_line.size() < 2) return Mode::kNone;
  switch (cmd_line[1]) {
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
  LoadSettings();
  switch (ModeOf(m_strCmdLine)) {
    case Mode::kDownloadOnly: {
      // A timer or a user at a terminal runs -D, so it says why it failed;
      // the saver itself has no one to tell and stays silent.
      std::string err;
      m_nExitCode = DownloadOnly(&err) ? 0 : 1;
      // An address taken from the feed may hold any byte; the reason stays
      // on one line.
      for (char& c : err)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      if (m_nExitCode != 0)
        fprintf(stderr, "%s -D: %s\n", m_strAppName.c_str(), err.c_str());
      break;
    }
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
