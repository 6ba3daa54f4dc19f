#include "app/saver_app.h"

#include <cstdio>
#include <sstream>

#include "core/update_job.h"
#include "platform/http_cache.h"
#include "platform/text.h"

CSaverApp theApp;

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

unsigned long CSaverApp::PreviewWindowOf(const std::string& cmd_line) {
  std::istringstream words(cmd_line);
  std::string word;
  words >> word;  // the mode's switch
  while (words >> word)
    if (word == "--window-id" || word == "-window-id")
      return words >> word ? WindowIdOf(word) : 0;
  return 0;
}

void CSaverApp::LoadSettings() {
  // A password that no longer opens would otherwise only show as a 401
  // much later; every mode says so once, at its start.
  std::string password_err;
  settings_ = ::LoadSettings(*this, &password_err);
  if (!password_err.empty())
    fprintf(stderr, "%s: the stored HTTP password is not used: %s\n",
            m_strAppName.c_str(), OneLine(password_err).c_str());
  folder_ = DataFolder(settings_.m_strMainPath);
  transfer_.user_agent = m_strAppName;
  transfer_.cache_folder = HttpCacheFolder(m_strAppName);
}

CSaverApp::DownloadEnd CSaverApp::DownloadOnly(std::string* err) {
  // A saver's update or another -D is under way: two updates on the same
  // rotation would write into the same target and delete each other's
  // sets.
  if (!folder_.TryTakeUpdateLock()) {
    if (err)
      *err = folder_.main_path() +
             ": an update is running; nothing was changed, try again later";
    return kBusy;
  }
  const int target = folder_.NextDataDirIndex();
  const UpdateResult result = RunUpdateCycle(CycleInputOf(settings_, transfer_),
                                             folder_.m_strDataDirs[target]);
  if (folder_.SettleTarget(target, result.kind) != Settled::kNoSet)
    return kDone;
  if (err)
    *err = result.ok() ? settings_.m_strRssUrl + ": no item in the feed"
                       : result.reason;
  return kFailed;
}

bool CSaverApp::InitInstance() {
  LoadSettings();
  switch (ModeOf(m_strCmdLine)) {
    case Mode::kDownloadOnly: {
      // A timer or a user at a terminal runs -D, so it says why it failed;
      // the saver itself has no one to tell and stays silent.
      std::string err;
      m_nExitCode = DownloadOnly(&err);
      if (m_nExitCode != kDone)
        fprintf(stderr, "%s -D: %s\n", m_strAppName.c_str(),
                OneLine(err).c_str());
      break;
    }
    // A launcher or a desktop menu that starts a windowed mode which
    // cannot run hears of it in the exit status.
    case Mode::kSaver:
      if (!windowed_.run_saver ||
          !windowed_.run_saver(m_strAppName, settings_, transfer_, folder_,
                               PreviewWindowOf(m_strCmdLine)))
        m_nExitCode = 1;
      break;
    case Mode::kSettings:
      if (!windowed_.run_settings || !windowed_.run_settings(*this, settings_))
        m_nExitCode = 1;
      break;
    case Mode::kNone:
      break;
  }
  return false;
}
