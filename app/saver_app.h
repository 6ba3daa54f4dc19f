// CSaverApp: the application object of the Talvenna screen saver, and the
// map of the program.
//
// Reading order. main() (app/main.cc) hands the process to InitInstance,
// which loads the settings and runs the one mode the command line selects:
// - A download: -D → DownloadOnly → UpdateContent (updater/update_cycle.h,
//   the cycle itself) → DownloadFile (updater/fetcher.h) → HttpGetToFile
//   (platform/http_client.h). The saver runs the same cycle through
//   BeginUpdate / RunCycle / EndUpdate, with RunCycle on a worker thread.
// - A showing: /s → run_saver_, the saver window of display/ that main()
//   installs; it shows CurrentDataDir()'s pages in m_astrPages order,
//   advancing with NextPageIndex, and runs an update step every download
//   period.
// - The settings: /c or nothing → run_settings_ (config/settings_dlg.h).
//
// One instance, theApp, exists per process. It owns the settings record
// (loaded once at start by LoadSettings, written back by SaveSettings), the
// paths of the three data directories, the page list of the set on show,
// the current indices and the updating flag. The content updater's
// operations are free functions in updater/ that take what they read as
// arguments; the members of the same names below forward to them with
// this object's settings, so every name of the design has its place here.
//
// Threads: everything runs on the UI thread, except RunCycle, which the
// saver runs on a worker thread while the UI thread keeps polling input.
// RunCycle reads only the input snapshot that BeginUpdate took, the fixed
// m_strDataDirs and cancel_transfers_; m_bUpdating and cancel_transfers_
// are the only fields both threads touch.
//
// Failure: nothing here throws or shows errors; operations report success
// as a boolean, the cycle's also with a reason (see UpdateContent).
#ifndef TALVENNA_APP_SAVER_APP_H_
#define TALVENNA_APP_SAVER_APP_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win_app.h"
#include "updater/data_dirs.h"
#include "updater/dir_ops.h"
#include "updater/fetcher.h"
#include "updater/formats.h"
#include "updater/localizer.h"
#include "updater/tag_extractor.h"
#include "updater/update_cycle.h"

class CSaverApp : public CWinApp {
 public:
  CSaverApp();
  ~CSaverApp() override;

  // ---- Start-up (app/saver_app.cc) ----------------------------------------
  // Loads the settings, then runs the one mode that the command line
  // selects. Always returns false. -D sets m_nExitCode to 0 or 1 and, on
  // failure, writes one line "<app name> -D: <reason>" to standard error.
  bool InitInstance() override;

  // The run modes, by the first two characters of the command line.
  enum class Mode { kNone, kDownloadOnly, kSaver, kSettings };
  static Mode ModeOf(const std::string& cmd_line);

  // The windowed modes live in libraries that need a display; main()
  // installs them here. An empty runner does nothing.
  std::function<void(CSaverApp&)> run_saver_;
  std::function<void(CSaverApp&)> run_settings_;

  // ---- Settings store (app/settings.cc) -----------------------------------
  // Fills the settings record and the data-directory state from the store;
  // damaged or missing values read as their defaults. The default data
  // folder is <UserDataHome()>/Talvenna Screen Saver/<app name>/Data; a
  // stored Main path is used as it stands. The set on show is the first of
  // the data directories 0, 1, 2 that holds a complete set (IsCompleteSet),
  // else 0.
  void LoadSettings();
  // Writes the settings record back; the password only in protected form.
  void SaveSettings();

  // ---- The updater's operations on this object's settings (app/content.cc)
  // Each forwards to the free function of the same name; see its header.
  // Credentials go to the hosts of m_strRssUrl and m_strTemplateUrl.
  int ExtractTag(const std::string& text, const std::string& tag,
                 std::string& out, int start, TagWalk* walk = nullptr) const;
  std::string EscapeSpaces(const std::string& text) const;
  // The query of the presentation values of the settings record.
  std::string PresentationQuery() const;
  bool DownloadFile(std::string localPath, std::string server,
                    std::string object, uint16_t port);
  bool LocalizeResources(std::string& text, std::string dir);
  bool LocalizeAttribute(std::string prefix, std::string suffix,
                         std::string& text, std::string dir);
  bool FetchResource(std::string url, std::string& localPath);
  // One update cycle into `dir` on a snapshot of the settings taken now;
  // on false `*err` (may be null) says why.
  bool UpdateContent(std::string dir, std::string* err = nullptr);
  // The snapshot of everything a cycle reads: addresses, presentation,
  // user agent, credentials, time-outs and &cancel_transfers_.
  CycleInput CycleInputOf() const;
  // The transfer policy of the forwarders above.
  FetchPolicy TransferPolicy() const;
  bool MakeDirs(const std::string& path) const;
  bool DeleteTree(const std::string& dir) const;
  int CountPages(const std::string& dir) const;

  // ---- Data directories and page list (app/content.cc) --------------------
  // The target of the next update: 1 after 0 and 2, 2 after 1, never 0.
  int NextDataDirIndex() const;
  // A copy of m_strDataDirs[m_nCurDataDir].
  std::string CurrentDataDir() const;
  // Replaces the page list by the pages of `dir` in display order and sets
  // m_nCurPage to -1; a directory without pages changes nothing. Always
  // returns true.
  bool LoadPageList(const std::string& dir);
  // The index after m_nCurPage in the page list, wrapping to 0.
  int NextPageIndex() const;
  void SetUpdating(bool updating);
  bool IsUpdating() const;

  // ---- Update step (app/content.cc) ---------------------------------------
  // One update step with the switch of data directory, in three parts so
  // that the saver can run the downloads off the UI thread:
  // - BeginUpdate (UI thread) sets m_bUpdating, takes the cycle's input
  //   snapshot (CycleInputOf) and returns the index of the target data
  //   directory, NextDataDirIndex().
  // - RunCycle(target) (any thread) runs one update cycle on that snapshot
  //   into that directory and returns its result; on false `*err` (may be
  //   null) says why, "cancelled" once cancel_transfers_ is set, which
  //   stops the cycle at its next step.
  // - EndUpdate(target, ok) (UI thread): when ok and the target holds a
  //   complete set, loads its page list, deletes the set on show and makes
  //   the target current; otherwise deletes the target, so that no later
  //   start can pick up a broken set. Both deletions move the directory
  //   aside first (DiscardTree). Clears m_bUpdating either way.
  // RunUpdate does the three in a row on the calling thread.
  int BeginUpdate();
  bool RunCycle(int target, std::string* err = nullptr);
  void EndUpdate(int target, bool ok);
  void RunUpdate();
  // The download-only mode: one cycle into the next data directory, which
  // is deleted (DiscardTree) when it failed or left no page. Returns true when
  // the directory holds a usable set; on false `*err` (may be null) says
  // why, "<feed address>: no item in the feed" for a set without pages.
  bool DownloadOnly(std::string* err = nullptr);

  // ---- Settings record and page state, in declaration order -------------
  std::atomic<bool> m_bUpdating{false};
  bool m_bTemplateFromRss = false;
  bool m_bHttpAuth = false;  // stored and edited only; credentials go anyway
  std::string m_strHttpPassword;  // plain, in memory only
  std::string m_strHttpUser;
  std::vector<std::string> m_astrPages;
  int32_t m_nCurPage = -1;
  std::string m_strTemplateUrl;
  std::string m_strRssUrl;
  std::string m_strTitleFont;
  int32_t m_nTitleSize = 0;
  std::string m_strTextFont;
  int32_t m_nTextSize = 0;
  int32_t m_nImgWidth = 0;
  int32_t m_nImgHeight = 0;
  int32_t m_nDownloadPeriod = 0;
  int32_t m_nShowPeriod = 0;
  std::string m_strMainPath;
  int32_t m_nCurDataDir = 0;
  std::string m_strDataDirs[3];  // fixed by LoadSettings

  // ---- Transfer policy ----------------------------------------------------
  // Set by the saver when the user ends it during an update; every transfer
  // in progress gives up within 100 ms and the cycle starts nothing more.
  std::atomic<bool> cancel_transfers_{false};
  // The HTTP client's time-outs in seconds; tests shorten them.
  long connect_timeout_sec_ = 60;
  long stall_timeout_sec_ = 60;

 private:
  CycleInput cycle_input_;  // taken by BeginUpdate, read by RunCycle
};

extern CSaverApp theApp;

// The product's web server, host of the two fixed addresses and of the site
// address shown in the settings dialog.
inline constexpr char kProductHost[] = "www.talvenna.example";

#endif  // TALVENNA_APP_SAVER_APP_H_
