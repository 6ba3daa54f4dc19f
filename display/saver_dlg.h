// CSaverDlg: the full-screen window of the saver mode and its session's
// view. It covers the primary monitor, black, above the other windows, with
// the pointer hidden, and black covers the others (cover_window.h); inside a
// screen-saver daemon (daemon_window.h) it fills the daemon's window
// instead. It shows the pages the session (core/saver_session.h, which owns
// the rules of the showing and the update) asks for, keeps its real timers,
// runs the work it posts, and ends on input as README's "Running" says. Its
// pages reach only the data folder and the product's hosts (html_ctrl.h).
//
// Ownership: the dialog owns its window, its controls, the browser host
// and the session; the settings, the transfer setup and the data folder
// are borrowed and must outlive the dialog. The window exists from
// construction until DoModal returns.
//
// Thread: the GTK main thread only (Post excepted); GTK must be
// initialised first.
//
// Failure: nothing is reported. A browser that cannot be created leaves a
// black screen that still ends on input and still keeps the content
// updated.
#ifndef TALVENNA_DISPLAY_SAVER_DLG_H_
#define TALVENNA_DISPLAY_SAVER_DLG_H_

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "core/data_folder.h"
#include "core/saver_session.h"
#include "core/settings.h"
#include "core/update_status.h"
#include "display/cover_window.h"
#include "display/daemon_window.h"
#include "display/html_ctrl.h"
#include "display/input_watch.h"
#include "display/monitor_power.h"
#include "gui/dialog.h"

// Dialog template and control ids of the saver window; its timer ids are
// the session's (IDT_INPUT, IDT_UPDATE, IDT_SHOW).
enum : int {
  IDD_SAVER = 102,
  IDC_BROWSER = 1000,
};

class CSaverDlg : public CDialog, public SaverView {
 public:
  // Builds the window (not yet shown) with the placeholder control
  // IDC_BROWSER, the text "Browser"; `app_name` names the program in its
  // failure lines and its record of updates; `preview_window` is the window
  // named by the preview's window-id argument, 0 when there is none
  // (DaemonPlaceOf).
  CSaverDlg(const std::string& app_name, const SaverSettings& settings,
            const TransferSetup& transfer, DataFolder& folder,
            unsigned long preview_window = 0);
  ~CSaverDlg() override;

  // Runs OnInitDialog, then a nested main loop until EndDialog, which the
  // first input (EndOnInput), SIGTERM, SIGINT, SIGHUP, a window manager's
  // close request and the end of the window from outside call; then ends an
  // update in progress (SaverSession::End: within about 100 ms, the set on
  // show as it was), kills the timers and destroys the window. Returns the
  // EndDialog result. Call once.
  int DoModal();
  // Creates the browser in place of the placeholder with its pages
  // confined to the data folder and the keyboard focus, shows the default
  // page, covers the monitor (or fills the daemon's window), starts the
  // input watch, or the input poll where the watch hears nothing (neither
  // inside a daemon's window, where the window grabs nothing and takes no
  // focus), records the pointer position and hides the pointer. The session (as
  // a preview in a preview's window) and the watch of the monitors' power start
  // once the first page has loaded, or half a second after this call if it has
  // not by then, and at once without a browser; their timers run from there.
  // Returns true.
  bool OnInitDialog();
  // Timer `event_id` fired: the poll here, the others the session's.
  void OnTimer(int event_id);
  // Stops the input watch, kills the input poll, stops watching the
  // monitors' power and ends the session (an update in progress included).
  void OnDestroy();
  // Ends the modal run with 0; inside a daemon's window does nothing.
  void EndOnInput();

  // SaverView: pages go to the browser; the timers are GLib timeouts kept
  // by id, so setting one again replaces it.
  void ShowPage(const std::string& path) override;
  void ShowDefaultPage() override;
  void ShowNothing() override;
  void SetTimer(int id, int elapse_ms) override;
  void KillTimer(int id) override;
  // An idle source on the default main context, which this thread runs.
  void Post(std::function<void()> work) override;
  void UpdateEnded(const UpdateReport& report, int next_ms) override;
  // The interval of timer `id` in ms, 0 while it is not running.
  int GetTimerElapse(int id) const;

  // The key forwarded by the browser: ends the modal run with 0.
  void OnKeyDown() override;

  SaverSession& session() { return session_; }
  const InputWatch& input_watch() const { return watch_; }

  CHtmlCtrl m_browser;
  // The pointer position when the window opened, in the coordinates of
  // start_frame_: the screen's (null) on X11. A Wayland client sees the
  // pointer only over its own surfaces, in the coordinates of the surface it
  // is over; there the frame is that surface (null while it is over none),
  // and when the pointer comes onto another one, its first position there
  // is the new start: a surface that appears under a still pointer is no
  // move. A move that comes within the same poll interval as the pointer
  // onto the surface is seen by the next move. The input watch hears of
  // the crossing and the moves there, the poll reads them every 20 ms.
  GdkPoint m_ptStart = {0, 0};

 private:
  GdkWindow* start_frame_ = nullptr;  // compared, never dereferenced
  // At the place `place`: in a daemon's window, or on the screen.
  CSaverDlg(const std::string& app_name, const SaverSettings& settings,
            const TransferSetup& transfer, DataFolder& folder,
            DaemonPlace place);

  struct Timer {
    CSaverDlg* dlg;
    int id;
    guint source;  // 0 while not running
    int elapse_ms;
  };

  // The pointer position and the frame it is given in (see m_ptStart);
  // false when the display has no pointer.
  bool ReadPointer(GdkPoint& pt, GdkWindow*& frame) const;
  // Reads the pointer: in another frame its position is the new start, in
  // the start's frame one that differs from m_ptStart ends the run.
  void ComparePointer();
  // Places the window over the primary monitor and shows it, and covers
  // every other monitor; again whenever the monitors change.
  void CoverScreen();
  // Gives the browser (or its placeholder) the whole client area,
  // `width` x `height`.
  void FitClient(int width, int height);
  // Starts the session and the watch of the monitors' power; the wait for
  // the first page is over.
  void StartSession();
  void StopWaitingForFirstPage();
  static void OnFirstLoadChanged(WebKitWebView*, WebKitLoadEvent event,
                                 gpointer self);
  static gboolean OnFirstPageWaitOver(gpointer self);
  static gboolean OnTimerSource(gpointer timer);
  static gboolean OnSignal(gpointer self);
  static gboolean OnInputEvent(GtkWidget*, GdkEvent*, gpointer self);

  const std::string main_path_;
  const unsigned long daemon_window_;  // 0 when not inside a daemon
  const bool preview_;
  DaemonWindow daemon_;
  MonitorPower power_;
  CoverWindows covers_;  // over the other monitors, outside a daemon
  InputWatch watch_;     // outside a daemon
  Timer timers_[3];
  // The bound on the wait for the first page; 0 when not waiting.
  guint session_wait_source_ = 0;

  UpdateReporter reporter_;
  SaverSession session_;
};

// The saver mode: shows the saver window on `settings` and `folder` (in
// the preview's window `preview_window` unless it is 0) until input or a
// signal ends it, and returns true. When no display can be opened it says
// so (OpenDisplay), does nothing else and returns false.
bool RunSaver(const std::string& app_name, const SaverSettings& settings,
              const TransferSetup& transfer, DataFolder& folder,
              unsigned long preview_window);

#endif  // TALVENNA_DISPLAY_SAVER_DLG_H_
