// CSaverApp: the application object of the Talvenna screen saver, and the
// map of the program.
//
// Reading order. main() (app/main.cc) hands the process to InitInstance,
// which loads the settings and runs the one mode the command line selects:
// - A download: -D → DownloadOnly → RunUpdateCycle (core/update_job.h)
//   → UpdateContent (updater/update_cycle.h), whose Cycle runs one method
//   per step and makes its set through a SetWriter (updater/set_writer.h) →
//   DownloadFile (updater/fetcher.h) → HttpGetToFile (platform/http_client.h)
//   with its cache (platform/http_cache.h). DownloadOnly then settles the
//   target (DataFolder::SettleTarget) and records the end
//   (core/update_status.h), which --status prints (StatusText).
// - A showing: /s → the saver window (display/saver_dlg.h) of the windowed
//   module (module/windowed_module.h). The window only shows; the rules of
//   a showing are the session's (core/saver_session.h), which runs the same
//   cycle through an UpdateJob on a worker thread and rotates the data
//   directories of the DataFolder (core/data_folder.h).
// - The settings: /c or nothing → the settings dialog
//   (config/settings_dlg.h), which edits the settings record
//   (core/settings.h) and saves it.
// The layers and what each may include: layers.txt.
//
// Where each name of the design is defined now, by file (the naming check
// lets the design's names stand: they are the exceptions of .clang-tidy):
//
//   app/saver_app.h       CSaverApp, theApp, InitInstance, LoadSettings
//                         (of the run)
//   core/settings.h       LoadSettings, SaveSettings, the settings record
//                         m_strMainPath … m_nImgWidth
//   core/data_folder.h    m_strDataDirs, m_nCurDataDir, NextDataDirIndex,
//                         CurrentDataDir
//   core/page_list.h      m_astrPages, m_nCurPage, LoadPageList,
//                         NextPageIndex
//   core/update_job.h     m_bUpdating, IsUpdating
//   core/saver_session.h  RunUpdate, ShowNextPage, IDT_UPDATE, IDT_SHOW
//   updater/update_cycle.h  UpdateContent (a Cycle, one method per step)
//   updater/tag_extractor.h ExtractTag
//   updater/formats.h     EscapeSpaces
//   updater/fetcher.h     DownloadFile
//   updater/localizer.h   LocalizeResources, LocalizeAttribute,
//                         FetchResource
//   updater/data_dirs.h   CountPages
//   platform/dir_ops.h    MakeDirs, DeleteTree
//   platform/win_app.h    CWinApp, the profile functions
//   platform/http_cache.h HttpCache, the platform's HTTP cache
//   display/saver_dlg.h   CSaverDlg, IDD_SAVER, IDC_BROWSER, OnInitDialog,
//                         OnTimer, EndOnInput, m_browser, m_ptStart
//   display/html_ctrl.h   CHtmlCtrl, m_strDefaultDir, m_pParent
//   display/input_watch.h IDT_INPUT
//   config/settings_dlg.h CSettingsDlg, IDOK, the IDC_ ids of its controls,
//                         m_cbShowUnit, m_cbDownloadUnit
//   gui/wnd.h             CWnd
//   gui/dialog.h          EndDialog, GetDlgItem, the modal loop of each
//                         dialog's DoModal
//
// Ownership: one instance, theApp, per process. It owns the settings
// record, the data folder of the run and what a cycle takes beside the
// settings; the windowed modes borrow them for their run.
//
// Thread: the main thread only.
//
// Failure: nothing here throws or shows errors; -D says why it failed,
// and a windowed mode that cannot run exits 1 (InitInstance).
#ifndef TALVENNA_APP_SAVER_APP_H_
#define TALVENNA_APP_SAVER_APP_H_

#include <string>

#include "core/data_folder.h"
#include "core/settings.h"
#include "module/windowed_module.h"
#include "platform/win_app.h"

class CSaverApp : public CWinApp {
 public:
  // Runs the one mode that the command line selects, after LoadSettings.
  // Always returns false. -D sets `exit_code` to what DownloadOnly
  // gives and, unless it is kDone, writes one line "<app name> -D:
  // <reason>" to standard error. A windowed mode sets it to 1 when it could
  // not run: its runner in `windowed` is empty or found no display (and then
  // said so).
  bool InitInstance() override;

  // The run modes, by the first two characters of the command line, and
  // the whole first word "--saver" for the saver.
  enum class Mode { kNone, kDownloadOnly, kSaver, kSettings };
  static Mode ModeOf(const std::string& cmd_line);
  // The window named by the preview's window-id argument (README's "Running
  // it from a screen-saver daemon"): the first word "--window-id" (or
  // "-window-id") after the mode's switch and the whole number after it
  // ("0x" and hex digits, or decimal). 0 when there is no such pair. It
  // changes no mode; the saver mode shows in that window as a preview.
  static unsigned long PreviewWindowOf(const std::string& cmd_line);

  // Loads `settings` from the store of this application (core/settings.h),
  // opens the data folder it names as `folder` and sets the user agent of
  // `transfer` to the application name. A stored password that does not
  // open is said on standard error, one line with the reason.
  void LoadSettings();

  // How a download-only run ended, as its exit status: a complete set
  // built, a failure, or nothing done because an update is running
  // (EX_TEMPFAIL: nothing is wrong, try later).
  enum DownloadEnd : int { kDone = 0, kFailed = 1, kBusy = 75 };

  // The download-only mode: takes the data folder's update lock without
  // waiting, then runs one cycle into the next data directory, which is
  // deleted when it failed or left no page. While another holds the lock
  // it changes nothing and gives kBusy; a lock that cannot be taken for
  // another reason (DataFolder::TryTakeUpdateLock) gives kFailed with that
  // reason, changing nothing. Otherwise it records how the update ended
  // with no next update known (core/update_status.h) and gives kDone when
  // the set on show is up to date (a new set, or the one on show found
  // unchanged); kFailed with `*err` (may be null) saying why,
  // "<feed address>: no item in the feed" for a feed without an item.
  DownloadEnd DownloadOnly(std::string* err = nullptr);

  // What --status prints, after LoadSettings: the data folder, the set on
  // show (its directory, its pages and when it was completed), and the end,
  // time and reason of the last update and when the next is due, from its
  // record; one "Name: value" line each, in words where there is none. It
  // only reads: no lock is taken and no file is written.
  std::string StatusText() const;

  SaverSettings settings;
  DataFolder folder;
  // Tests shorten the time-outs.
  TransferSetup transfer;
  // Installed by main() from the windowed module (app/windowed_modes.h).
  WindowedModes windowed;
};

extern CSaverApp theApp;

#endif  // TALVENNA_APP_SAVER_APP_H_
