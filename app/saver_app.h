// CSaverApp: the application object of the Talvenna screen saver.
//
// One instance, theApp, exists per process. It owns the settings record
// (loaded once at start by LoadSettings, written back by SaveSettings), the
// paths of the three data directories, the page list of the set on show and
// the current indices. The content updater's operations are members of it
// too, also those that use no member state; they are defined in updater/.
//
// Threads: everything runs on the UI thread, except that the saver window
// runs UpdateContent on a worker thread while the UI thread keeps polling
// input; m_bUpdating and cancel_transfers_ are the only fields both touch.
//
// Failure: nothing here throws or reports errors to the user; operations
// report success as a boolean.
#ifndef TALVENNA_APP_SAVER_APP_H_
#define TALVENNA_APP_SAVER_APP_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win_app.h"

class CSaverApp : public CWinApp {
 public:
  CSaverApp();
  ~CSaverApp() override;

  // Start-up: loads the settings, then runs the one mode that the command
  // line selects. Always returns false.
  bool InitInstance() override;

  // The run modes, by the first two characters of the command line.
  enum class Mode { kNone, kDownloadOnly, kSaver, kSettings };
  static Mode ModeOf(const std::string& cmdLine);

  // The windowed modes live in libraries that need a display; main()
  // installs them here. An empty runner does nothing.
  std::function<void(CSaverApp&)> run_saver_;
  std::function<void(CSaverApp&)> run_settings_;

  // ---- Settings store ----------------------------------------------------
  void LoadSettings();
  void SaveSettings();

  // ---- Tag extractor -----------------------------------------------------
  // Where the next empty form of one tag lies in one text, so that walking
  // the elements of a long text costs time linear in its length. A walk
  // passes the same TagWalk with every call; the text must not change
  // during the walk.
  struct TagWalk {
    int nScannedFrom = -1;  // start of the last search for the empty form
    int nEmptyAt = -1;      // what it found there, -1 for none
  };
  int ExtractTag(const std::string& text, const std::string& tag,
                 std::string& out, int start, TagWalk* walk = nullptr) const;

  // ---- Formats -----------------------------------------------------------
  std::string EscapeSpaces(const std::string& text) const;
  std::string PresentationQuery() const;

  // ---- HTTP fetcher ------------------------------------------------------
  bool DownloadFile(std::string localPath, std::string server,
                    std::string object, uint16_t port);

  // ---- Resource localizer ------------------------------------------------
  bool LocalizeResources(std::string& text, std::string dir);
  bool LocalizeAttribute(std::string prefix, std::string suffix,
                         std::string& text, std::string dir);
  bool FetchResource(std::string url, std::string& localPath);

  // ---- Update cycle ------------------------------------------------------
  bool UpdateContent(std::string dir);

  // ---- Data directories and page list ------------------------------------
  int NextDataDirIndex() const;
  std::string CurrentDataDir() const;
  int CountPages(const std::string& dir) const;
  bool LoadPageList(const std::string& dir);
  int NextPageIndex() const;
  void SetUpdating(bool bUpdating);
  bool IsUpdating() const;
  // One update step with the switch of data directory, in three parts so
  // that the saver can run the downloads off the UI thread:
  // - BeginUpdate (UI thread) sets m_bUpdating and returns the index of the
  //   target data directory, NextDataDirIndex().
  // - RunCycle(target) (any thread) runs one update cycle into that
  //   directory and returns its result. It reads only the settings record,
  //   which nothing changes while m_bUpdating is set, and cancel_transfers_.
  // - EndUpdate(target, ok) (UI thread): when ok and the target holds page
  //   files, loads its page list, deletes the set on show and makes the
  //   target current; otherwise deletes the target, so that no later start
  //   can pick up a broken set. Clears m_bUpdating either way.
  // RunUpdate does the three in a row on the calling thread.
  int BeginUpdate();
  bool RunCycle(int target);
  void EndUpdate(int target, bool ok);
  void RunUpdate();
  // The download-only mode: one cycle into the next data directory, whose
  // leftovers are deleted when it failed or left no page. Returns true when
  // the directory holds a usable set.
  bool DownloadOnly();

  // ---- Directory operations ----------------------------------------------
  bool MakeDirs(const std::string& path) const;
  bool DeleteTree(const std::string& dir) const;

  // ---- Settings record and page state, in declaration order -------------
  std::atomic<bool> m_bUpdating{false};
  bool m_bTemplateFromRss = false;
  bool m_bHttpAuth = false;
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
  std::string m_strDataDirs[3];

  // ---- Transfer policy of the fetcher ------------------------------------
  // Hosts that may receive the stored credentials: the hosts of the feed
  // and template addresses of the running cycle. Set by UpdateContent.
  std::vector<std::string> m_astrAuthHosts;
  // Set by the saver when the user ends it during an update; every transfer
  // in progress gives up within 100 ms.
  std::atomic<bool> cancel_transfers_{false};
  // The HTTP client's time-outs in seconds; tests shorten them.
  long connect_timeout_sec_ = 60;
  long stall_timeout_sec_ = 60;
};

extern CSaverApp theApp;

// The product's web server, host of the two fixed addresses and of the site
// address shown in the settings dialog.
inline constexpr char kProductHost[] = "www.talvenna.example";

#endif  // TALVENNA_APP_SAVER_APP_H_
