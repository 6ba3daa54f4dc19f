#include "app/saver_app.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "core/update_job.h"
#include "core/update_status.h"
#include "platform/http_cache.h"
#include "platform/text.h"
#include "updater/data_dirs.h"

CSaverApp theApp;

namespace {

// How often at most -D redraws its progress: often enough to look alive,
// seldom enough that a cycle of many small files never waits on the
// terminal.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(250);

// "1 document", "2 documents".
std::string Count(uint64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// `n` bytes as a person reads them: "512 bytes", "3.4 kB", "12.0 MB".
std::string BytesText(uint64_t n) {
  if (n < 1000) return Count(n, "byte");
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(n) / 1000;
  size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// -D's progress on one line of the terminal `out`, rewritten in place:
// nothing at all when `out` is no terminal, so that a timer's log or a
// mail from cron gets only the failure line.
class ProgressLine {
 public:
  ProgressLine(FILE* out, const std::string& app_name)
      : out_(isatty(fileno(out)) ? out : nullptr),
        prefix_(app_name + " -D: ") {}
  ~ProgressLine() { Clear(); }

  // A sink for the cycle (CycleInput::progress), or an empty one when
  // there is no terminal.
  ProgressSink Sink() {
    if (!out_) return {};
    return [this](const CycleProgress& p) { Show(p); };
  }
  // Takes the line off the terminal, so that what comes next starts on a
  // clean one.
  void Clear() {
    if (!shown_) return;
    fputs("\r\x1b[K", out_);
    fflush(out_);
    shown_ = false;
  }

 private:
  void Show(const CycleProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - drawn_ < kRedrawPeriod) return;
    drawn_ = now;
    shown_ = true;
    // Erasing to the end of the line after the text takes away what a
    // longer line before left.
    fprintf(out_, "\r%s%s, %s, %s\x1b[K", prefix_.c_str(),
            Count(p.documents, "document").c_str(),
            Count(p.pictures, "picture").c_str(), BytesText(p.bytes).c_str());
    fflush(out_);
  }

  FILE* const out_;
  const std::string prefix_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace

CSaverApp::Mode CSaverApp::ModeOf(const std::string& cmd_line) {
  if (cmd_line.empty()) return Mode::kSettings;
  // xscreensaver-settings accepts only switches that begin with a hyphen
  // in a display mode's description, so the saver mode has a whole word
  // for it beside /s.
  if (cmd_line.compare(0, cmd_line.find(' '), "--saver") == 0)
    return Mode::kSaver;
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
  settings = ::LoadSettings(*this, &password_err);
  if (!password_err.empty())
    fprintf(stderr, "%s: the stored HTTP password is not used: %s\n",
            app_name.c_str(), OneLine(password_err).c_str());
  folder = DataFolder(settings.m_strMainPath);
  transfer.user_agent = app_name;
  transfer.cache_folder = HttpCacheFolder(app_name);
}

CSaverApp::DownloadEnd CSaverApp::DownloadOnly(std::string* err) {
  // A saver's update or another -D is under way: two updates on the same
  // rotation would write into the same target and delete each other's
  // sets.
  std::string why;
  if (!folder.TryTakeUpdateLock(&why)) {
    if (err)
      *err = !why.empty() ? why
                          : folder.main_path() +
                                ": an update is running; nothing was changed, "
                                "try again later";
    return why.empty() ? kBusy : kFailed;
  }
  const int target = folder.NextDataDirIndex();
  CycleInput input = CycleInputOf(settings, transfer);
  input.set_on_show = folder.SetOnShowDir();
  ProgressLine line(stderr, app_name);
  input.progress = line.Sink();
  const CycleOutcome result =
      RunUpdateCycle(input, folder.m_strDataDirs[target]);
  line.Clear();
  const UpdateReport report = ReportOf(folder.SettleTarget(target, result));
  // -D does not know when its timer runs it again.
  WriteUpdateStatus(app_name,
                    {report, std::chrono::system_clock::now(), std::nullopt});
  if (report.end == UpdateEnd::kOk || report.end == UpdateEnd::kUnchanged)
    return kDone;
  if (err) *err = report.reason;
  return kFailed;
}

std::string CSaverApp::StatusText() const {
  std::string text = "Data folder: " + OneLine(folder.main_path()) + "\n";
  const int shown = folder.SetOnShowIndex();
  if (shown < 0) {
    text += "Set on show: none: no complete set yet\n";
  } else {
    const std::string& dir = folder.m_strDataDirs[shown];
    const int64_t completed = folder.ChangedAt(shown);
    text += "Set on show: " + OneLine(dir) + ", " +
            std::to_string(CountPages(dir)) + " pages";
    if (completed >= 0)
      text +=
          ", completed " +
          LocalTimeText(WallTime(std::chrono::duration_cast<WallTime::duration>(
              std::chrono::nanoseconds(completed))));
    text += "\n";
  }
  const std::optional<UpdateStatus> status = ReadUpdateStatus(app_name);
  if (!status)
    return text + "Last update: none recorded\nNext update: unknown\n";
  text += std::string("Last update: ") + UpdateEndName(status->report.end) +
          " at " + LocalTimeText(status->at);
  if (!status->report.reason.empty())
    text += ": " + OneLine(status->report.reason);
  text += "\nNext update: ";
  text += status->next ? LocalTimeText(*status->next) : std::string("unknown");
  return text + "\n";
}

bool CSaverApp::InitInstance() {
  LoadSettings();
  switch (ModeOf(cmd_line)) {
    case Mode::kDownloadOnly: {
      // A timer or a user at a terminal runs -D, so it says why it failed;
      // the saver itself has no one to tell and stays silent.
      std::string err;
      exit_code = DownloadOnly(&err);
      if (exit_code != kDone)
        fprintf(stderr, "%s -D: %s\n", app_name.c_str(), OneLine(err).c_str());
      break;
    }
    // A launcher or a desktop menu that starts a windowed mode which
    // cannot run hears of it in the exit status.
    case Mode::kSaver:
      if (!windowed.run_saver ||
          !windowed.run_saver(app_name, settings, transfer, folder,
                              PreviewWindowOf(cmd_line)))
        exit_code = 1;
      break;
    case Mode::kSettings:
      if (!windowed.run_settings || !windowed.run_settings(*this, settings))
        exit_code = 1;
      break;
    case Mode::kNone:
      break;
  }
  return false;
}
