#include "display/saver_dlg.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "app/saver_app.h"

namespace {

constexpr char kWindowName[] = "talvenna-saver";
constexpr char kCss[] = "#talvenna-saver { background-color: #000000; }";
constexpr int kInputPollMs = 20;
constexpr int kFirstUpdateMs = 10;
constexpr int kFirstShowMs = 1000;
constexpr int kMinShowSeconds = 1;
constexpr int kMinDownloadSeconds = 60;
// The placeholder's template rectangle, 7, 6, 200 x 8 dialog units, in
// pixels of the dialog font. It only marks the browser's place.
constexpr GdkRectangle kPlaceholder = {11, 10, 300, 13};
// The signals with which launchers and sessions end their saver.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int PeriodMs(int32_t nSeconds, int32_t nMinSeconds) {
  const int64_t ms = int64_t{std::max(nSeconds, nMinSeconds)} * 1000;
  return static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
}

// The primary monitor, else the first one; null on a display without any.
GdkMonitor* PrimaryMonitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

int MonitorIndex(GdkDisplay* display, GdkMonitor* monitor) {
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  return 0;
}

}  // namespace

int ShowPeriodMs(int32_t nSeconds) {
  return PeriodMs(nSeconds, kMinShowSeconds);
}

int DownloadPeriodMs(int32_t nSeconds) {
  return PeriodMs(nSeconds, kMinDownloadSeconds);
}

CSaverDlg::CSaverDlg(CSaverApp& app) : m_app(app) {
  for (int i = 0; i < 3; ++i) m_aTimers[i] = {this, i + 1, 0, 0};

  m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(m_pWindow, kWindowName);
  gtk_window_set_decorated(GetWindow(), FALSE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(m_pWindow),
                                 GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_widget_add_events(m_pWindow,
                        GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(m_pWindow, "motion-notify-event", G_CALLBACK(OnInputEvent),
                   this);
  g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(OnInputEvent),
                   this);
  // The keyboard focus comes here once the window is on the screen (a
  // window that is not mapped yet cannot take it, and without a window
  // manager nobody else gives it), so that the key that ends the saver
  // does not go to the window under it.
  g_signal_connect(m_pWindow, "map-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                     gtk_window_present(GTK_WINDOW(w));
                     return FALSE;
                   }),
                   nullptr);
  // A window manager's close request ends the run like input does, instead
  // of destroying the window under the running loop.
  g_signal_connect_swapped(m_pWindow, "delete-event",
                           G_CALLBACK(+[](CSaverDlg* dlg) -> gboolean {
                             dlg->EndDialog(0);
                             return TRUE;
                           }),
                           this);

  m_pFixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(m_pWindow), m_pFixed);
  GtkWidget* placeholder = gtk_label_new("Browser");
  gtk_label_set_xalign(GTK_LABEL(placeholder), 0);
  gtk_widget_set_size_request(placeholder, kPlaceholder.width,
                              kPlaceholder.height);
  gtk_fixed_put(GetClientArea(), placeholder, kPlaceholder.x, kPlaceholder.y);
  SetDlgItem(IDC_BROWSER, placeholder);
  gtk_widget_show_all(m_pFixed);
}

CSaverDlg::~CSaverDlg() {
  if (m_pWindow) {
    OnDestroy();
    gtk_widget_destroy(m_pWindow);
  }
}

int CSaverDlg::DoModal() {
  guint aSignalSources[std::size(kEndSignals)];
  for (size_t i = 0; i < std::size(kEndSignals); ++i)
    aSignalSources[i] = g_unix_signal_add(kEndSignals[i], OnSignal, this);

  OnInitDialog();
  if (!m_bEnded) {
    m_pLoop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(m_pLoop);
    g_main_loop_unref(m_pLoop);
    m_pLoop = nullptr;
  }

  // The user gets the screen back at once; ending an update may take a
  // moment longer.
  gtk_widget_hide(m_pWindow);
  gdk_display_flush(gtk_widget_get_display(m_pWindow));
  OnDestroy();
  gtk_widget_destroy(m_pWindow);
  m_pWindow = m_pFixed = nullptr;
  m_mapControls.clear();

  // Only now: a signal during the clean-up above must not kill the process
  // before the unfinished target is gone.
  for (guint nSource : aSignalSources) g_source_remove(nSource);
  return m_nResult;
}

void CSaverDlg::EndDialog(int nResult) {
  if (m_bEnded) return;
  m_bEnded = true;
  m_nResult = nResult;
  if (m_pLoop) g_main_loop_quit(m_pLoop);
}

bool CSaverDlg::OnInitDialog() {
  GdkDisplay* display = gtk_widget_get_display(m_pWindow);
  GdkMonitor* monitor = PrimaryMonitor(display);
  GdkRectangle area = {0, 0, 640, 480};
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  // Without a window manager a fullscreen request does nothing, so the
  // window also takes the monitor's place and size itself.
  gtk_window_set_keep_above(GetWindow(), TRUE);
  gtk_window_move(GetWindow(), area.x, area.y);
  gtk_window_resize(GetWindow(), area.width, area.height);
  gtk_window_fullscreen_on_monitor(GetWindow(),
                                   gdk_display_get_default_screen(display),
                                   MonitorIndex(display, monitor));
  gtk_widget_show(m_pWindow);

  if (GtkWidget* placeholder = GetDlgItem(IDC_BROWSER)) {
    gtk_fixed_move(GetClientArea(), placeholder, 0, 0);
    gtk_widget_set_size_request(placeholder, area.width, area.height);
  }
  m_browser.CreateFromStatic(IDC_BROWSER, this);
  m_browser.SetDefaultDir(m_app.m_strMainPath + "/Default");
  m_browser.ShowDefaultPage();

  ReadPointer(m_ptStart);
  SetTimer(IDT_INPUT, kInputPollMs);
  m_app.m_nCurPage = -1;

  GdkCursor* blank = gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
  gdk_window_set_cursor(gtk_widget_get_window(m_pWindow), blank);
  g_object_unref(blank);

  const std::string dir = m_app.CurrentDataDir();
  if (m_app.CountPages(dir) != 0) m_app.LoadPageList(dir);
  SetTimer(IDT_UPDATE, kFirstUpdateMs);
  SetTimer(IDT_SHOW, kFirstShowMs);
  return true;
}

void CSaverDlg::OnTimer(int nIdEvent) {
  switch (nIdEvent) {
    case IDT_INPUT: {
      GdkPoint pt;
      if (ReadPointer(pt) && (pt.x != m_ptStart.x || pt.y != m_ptStart.y))
        EndDialog(0);
      break;
    }
    case IDT_UPDATE:
      // Started again when the step has ended, not while it runs.
      KillTimer(IDT_UPDATE);
      RunUpdate();
      break;
    case IDT_SHOW:
      ShowNextPage();
      SetTimer(IDT_SHOW, ShowPeriodMs(m_app.m_nShowPeriod));
      break;
    default:
      break;
  }
}

void CSaverDlg::OnDestroy() {
  KillTimer(IDT_INPUT);
  KillTimer(IDT_UPDATE);
  KillTimer(IDT_SHOW);
  StopUpdate();
}

void CSaverDlg::EndOnInput() { EndDialog(0); }

void CSaverDlg::OnKeyDown() { EndOnInput(); }

void CSaverDlg::RunUpdate() {
  if (m_worker.joinable()) return;
  m_nTarget = m_app.BeginUpdate();
  m_worker = std::thread([this] {
    m_bCycleOk = m_app.RunCycle(m_nTarget);
    m_nDoneSource =
        g_idle_add_full(G_PRIORITY_DEFAULT, OnCycleDone, this, nullptr);
  });
}

gboolean CSaverDlg::OnCycleDone(gpointer self) {
  auto* dlg = static_cast<CSaverDlg*>(self);
  dlg->m_worker.join();
  dlg->m_nDoneSource = 0;
  dlg->EndUpdate();
  dlg->SetTimer(IDT_UPDATE, DownloadPeriodMs(dlg->m_app.m_nDownloadPeriod));
  return G_SOURCE_REMOVE;
}

void CSaverDlg::StopUpdate() {
  if (!m_worker.joinable()) return;
  m_app.cancel_transfers_ = true;
  m_worker.join();
  if (m_nDoneSource) g_source_remove(m_nDoneSource);
  m_nDoneSource = 0;
  EndUpdate();
}

void CSaverDlg::EndUpdate() {
  // A cycle that was cancelled has failed, and its target is deleted; one
  // that completed before the cancel still brings its set.
  m_app.EndUpdate(m_nTarget, m_bCycleOk);
  m_nTarget = -1;
}

void CSaverDlg::ShowNextPage() {
  if (m_app.IsUpdating()) return;
  if (m_app.m_astrPages.empty()) {
    m_browser.ShowDefaultPage();
    return;
  }
  const int i = m_app.NextPageIndex();
  m_browser.Navigate(m_app.CurrentDataDir() + "/" + m_app.m_astrPages[i]);
  m_app.m_nCurPage = i;
}

void CSaverDlg::SetTimer(int nId, int nElapseMs) {
  if (nId < IDT_INPUT || nId > IDT_SHOW) return;
  KillTimer(nId);
  Timer& t = m_aTimers[nId - 1];
  t.nSource = g_timeout_add(static_cast<guint>(nElapseMs), OnTimerSource, &t);
  t.nElapseMs = nElapseMs;
}

void CSaverDlg::KillTimer(int nId) {
  if (nId < IDT_INPUT || nId > IDT_SHOW) return;
  Timer& t = m_aTimers[nId - 1];
  if (t.nSource) g_source_remove(t.nSource);
  t.nSource = 0;
  t.nElapseMs = 0;
}

int CSaverDlg::GetTimerElapse(int nId) const {
  if (nId < IDT_INPUT || nId > IDT_SHOW) return 0;
  return m_aTimers[nId - 1].nElapseMs;
}

gboolean CSaverDlg::OnTimerSource(gpointer timer) {
  // The handler may set this timer again or kill it; either removes this
  // source, which then stays removed whatever is returned here.
  auto* t = static_cast<Timer*>(timer);
  t->pDlg->OnTimer(t->nId);
  return G_SOURCE_CONTINUE;
}

gboolean CSaverDlg::OnSignal(gpointer self) {
  static_cast<CSaverDlg*>(self)->EndDialog(0);
  return G_SOURCE_CONTINUE;
}

gboolean CSaverDlg::OnInputEvent(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<CSaverDlg*>(self)->EndOnInput();
  return FALSE;
}

bool CSaverDlg::ReadPointer(GdkPoint& pt) const {
  GdkSeat* seat =
      gdk_display_get_default_seat(gtk_widget_get_display(m_pWindow));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &pt.x, &pt.y);
  return true;
}

GtkWidget* CSaverDlg::GetDlgItem(int nId) const {
  auto it = m_mapControls.find(nId);
  return it == m_mapControls.end() ? nullptr : it->second;
}

void CSaverDlg::SetDlgItem(int nId, GtkWidget* pWidget) {
  if (pWidget)
    m_mapControls[nId] = pWidget;
  else
    m_mapControls.erase(nId);
}

void RunSaver(CSaverApp& app) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: cannot open the display\n",
                 app.m_strAppName.c_str());
    return;
  }
  CSaverDlg dlg(app);
  dlg.DoModal();
}
