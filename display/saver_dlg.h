// CSaverDlg: the full-screen window of the saver mode. It covers the
// primary monitor, kept above the other windows, black, with the pointer
// hidden; the browser host fills it and shows the default page, then the
// pages of the set on show one after the other. Three timers drive it: the
// input poll, the update timer and the show timer. The first pointer move
// or key press ends the modal run with result 0.
//
// Updates never freeze the saver: the update cycle, which may wait minutes
// on the network, runs on a worker thread, while the input poll and the
// end-on-input rules keep working on the UI thread. Everything else of an
// update step (the switch of data directory, the page list, deleting) runs
// on the UI thread. While an update runs, the show step does nothing. When
// the saver ends during an update, the transfers are cancelled, the worker
// is waited for (within about 100 ms) and the unfinished target directory
// is deleted before DoModal returns; the set on show stays as it was.
// SIGTERM, SIGINT and SIGHUP end the modal run like input does, so that an
// idle launcher that ends its saver with a signal leaves no broken set.
//
// Ownership: the dialog owns its window, its controls and the browser host;
// the application object is borrowed and must outlive the dialog. The
// window exists from construction until DoModal returns.
//
// Thread: the GTK main thread only; GTK must be initialised first. The one
// worker thread touches only CSaverApp::RunCycle.
//
// Failure: nothing is reported. A browser that cannot be created leaves a
// black screen that still ends on input and still keeps the content
// updated.
#ifndef TALVENNA_DISPLAY_SAVER_DLG_H_
#define TALVENNA_DISPLAY_SAVER_DLG_H_

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <thread>

#include "display/html_ctrl.h"
#include "platform/wnd.h"

class CSaverApp;

// Dialog template, control and timer ids of the saver window.
enum : int {
  IDD_SAVER = 102,
  IDC_BROWSER = 1000,
  IDT_INPUT = 1,
  IDT_UPDATE = 2,
  IDT_SHOW = 3,
};

// The timer interval of a show period or of a download period given in
// seconds: at least 1 s for the show period and 60 s for the download
// period (a shorter one would change pages or hit the server back to back),
// at most INT32_MAX ms.
int ShowPeriodMs(int32_t nSeconds);
int DownloadPeriodMs(int32_t nSeconds);

class CSaverDlg : public CWnd {
 public:
  // Builds the window (not yet shown) with the placeholder control
  // IDC_BROWSER, the text "Browser".
  explicit CSaverDlg(CSaverApp& app);
  ~CSaverDlg() override;
  CSaverDlg(const CSaverDlg&) = delete;
  CSaverDlg& operator=(const CSaverDlg&) = delete;

  // Runs OnInitDialog, then a nested main loop until EndDialog; then ends
  // an update in progress (see above), kills the timers and destroys the
  // window. Returns the EndDialog result. Call once.
  int DoModal();
  // Ends the modal run with `nResult` (before the run: makes it return at
  // once). Later calls change nothing.
  void EndDialog(int nResult);

  // Covers the monitor, creates the browser in place of the placeholder,
  // shows the default page, records the pointer position, hides the
  // pointer, loads the page list of the current data directory when it has
  // pages, and starts the three timers. Returns true.
  bool OnInitDialog();
  // Timer `nIdEvent` fired: the poll, one update step or one show step.
  void OnTimer(int nIdEvent);
  // Kills the three timers and ends an update in progress.
  void OnDestroy();
  // Ends the modal run with 0.
  void EndOnInput();

  // Starts one update step: the target is chosen here, the cycle runs on
  // the worker thread, and when it returns the rest of the step runs here
  // and IDT_UPDATE is started again with the download period, counted from
  // the end of the step. Does nothing while an update runs.
  void RunUpdate();
  // One show step: nothing while updating; the default page while the page
  // list is empty; else the next page of the list.
  void ShowNextPage();

  // Starts timer `nId` with `nElapseMs`, replacing a running one of that id.
  void SetTimer(int nId, int nElapseMs);
  // Stops timer `nId`; a timer that is not running is left alone.
  void KillTimer(int nId);
  // The interval of timer `nId` in ms, 0 while it is not running.
  int GetTimerElapse(int nId) const;

  // CWnd.
  GtkWindow* GetWindow() const override { return GTK_WINDOW(m_pWindow); }
  GtkFixed* GetClientArea() const override { return GTK_FIXED(m_pFixed); }
  GtkWidget* GetDlgItem(int nId) const override;
  void SetDlgItem(int nId, GtkWidget* pWidget) override;
  // The key forwarded by the browser: ends the modal run with 0.
  void OnKeyDown() override;

  CHtmlCtrl m_browser;
  GdkPoint m_ptStart = {0, 0};  // pointer position when the window opened

 private:
  struct Timer {
    CSaverDlg* pDlg;
    int nId;
    guint nSource;  // 0 while not running
    int nElapseMs;
  };

  // Ends the update in progress, if any: cancels its transfers, waits for
  // the worker, and finishes the step with the cycle's result.
  void StopUpdate();
  // The worker's cycle has returned: the rest of the update step.
  void EndUpdate();
  bool ReadPointer(GdkPoint& pt) const;
  static gboolean OnTimerSource(gpointer timer);
  static gboolean OnCycleDone(gpointer self);
  static gboolean OnSignal(gpointer self);
  static gboolean OnInputEvent(GtkWidget*, GdkEvent*, gpointer self);

  CSaverApp& m_app;
  GtkWidget* m_pWindow = nullptr;
  GtkWidget* m_pFixed = nullptr;
  std::map<int, GtkWidget*> m_mapControls;
  Timer m_aTimers[3];
  GMainLoop* m_pLoop = nullptr;
  bool m_bEnded = false;
  int m_nResult = 0;

  // The update step in progress: the worker runs the cycle into
  // m_nTarget and leaves its result in m_bCycleOk; m_nDoneSource is the
  // idle source it added to hand the rest of the step back. The worker
  // writes both before it ends, so they are read only after joining it.
  std::thread m_worker;
  int m_nTarget = -1;
  bool m_bCycleOk = false;
  guint m_nDoneSource = 0;
};

// The saver mode: shows the saver window on `app` until input or a signal
// ends it. Does nothing when no display can be opened.
void RunSaver(CSaverApp& app);

#endif  // TALVENNA_DISPLAY_SAVER_DLG_H_
