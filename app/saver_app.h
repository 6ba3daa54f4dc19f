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
// input; m_bUpdating and m_bCancelTransfers are the only fields both touch.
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
  std::function<void(CSaverApp&)> m_pfnRunSaver;
  std::function<void(CSaverApp&)> m_pfnRunSettings;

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
  // One update step with the switch of data directory; the saver window
  // calls it from its update timer.
  void RunUpdate();
  // The download-only mode: one cycle into the next data directory. Returns
  // the cycle's result.
  bool DownloadOnly();
  // Runs one cycle into data directory `index`. A cycle that failed or left
  // no page file has its directory deleted before this returns, so that no
  // later start can pick up a broken set. True when the set is usable.
  bool FillDataDir(int index);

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
  std::atomic<bool> m_bCancelTransfers{false};
  // The HTTP client's time-outs in seconds; tests shorten them.
  long m_nConnectTimeout = 60;
  long m_nStallTimeout = 60;
};

extern CSaverApp theApp;

// The product's web server, host of the two fixed addresses and of the site
// address shown in the settings dialog.
inline constexpr char kProductHost[] = "www.talvenna.example";

#endif  // TALVENNA_APP_SAVER_APP_H_
