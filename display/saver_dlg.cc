#include "display/saver_dlg.h"

#include <gdk/gdkwayland.h>
#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <tuple>

namespace {

constexpr char kWindowName[] = "talvenna-saver";
constexpr char kCss[] = "#talvenna-saver { background-color: #000000; }";
constexpr int kInputPollMs = 20;
// The longest the session waits for the first page to load before it
// starts all the same (CSaverDlg::OnInitDialog); the waiting page loads in
// about 0.15 s of a start that is not held up.
constexpr guint kFirstPageWaitMs = 500;
// The placeholder's template rectangle, 7, 6, 200 x 8 dialog units, in
// pixels of the dialog font. It only marks the browser's place.
constexpr GdkRectangle kPlaceholder = {11, 10, 300, 13};
// The signals with which launchers and sessions end their saver.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int MonitorIndex(GdkDisplay* display, GdkMonitor* monitor) {
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  return 0;
}

// Takes the keyboard focus once. Only once: on Wayland presenting a mapped
// window maps it again, and a present on every map would never end.
gboolean PresentOnce(GtkWidget* window, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(
      window, reinterpret_cast<gpointer>(PresentOnce), nullptr);
  gtk_window_present(GTK_WINDOW(window));
  return FALSE;
}

}  // namespace

CSaverDlg::CSaverDlg(const std::string& app_name, const SaverSettings& settings,
                     const TransferSetup& transfer, DataFolder& folder,
                     unsigned long preview_window)
    : CSaverDlg(app_name, settings, transfer, folder,
                DaemonPlaceOf(gdk_display_get_default(), preview_window)) {}

CSaverDlg::CSaverDlg(const std::string& app_name, const SaverSettings& settings,
                     const TransferSetup& transfer, DataFolder& folder,
                     DaemonPlace place)
    : CDialog(
          gtk_window_new(place.xid ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL)),
      main_path_(settings.m_strMainPath),
      daemon_window_(place.xid),
      preview_(place.preview),
      covers_([this] { EndOnInput(); }, [this] { CoverScreen(); }),
      watch_([this] { ComparePointer(); }, [this] { EndOnInput(); }),
      reporter_(app_name, stderr),
      session_(settings, transfer, folder, *this) {
  for (int i = 0; i < 3; ++i) timers_[i] = {this, i + 1, 0, 0};

  gtk_widget_set_name(window_, kWindowName);
  gtk_window_set_decorated(GetWindow(), FALSE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK);
  // A motion is a move only when the pointer is somewhere else: the X
  // server also reports motions that leave it where it was.
  g_signal_connect_swapped(window_, "motion-notify-event",
                           G_CALLBACK(+[](CSaverDlg* dlg) -> gboolean {
                             dlg->ComparePointer();
                             return FALSE;
                           }),
                           this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnInputEvent), this);
  // Button presses and wheel turns go to the browser, which keeps them; the
  // window sees them first, on their way down to it. The window holds the
  // two controllers.
  GtkGesture* press = gtk_gesture_multi_press_new(window_);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  GtkEventController* wheel = gtk_event_controller_scroll_new(
      window_, GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  for (auto [name, controller, signal] :
       {std::tuple{"talvenna-press", GTK_EVENT_CONTROLLER(press), "pressed"},
        std::tuple{"talvenna-wheel", wheel, "scroll"}}) {
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect_swapped(
        controller, signal,
        G_CALLBACK(+[](CSaverDlg* dlg) { dlg->EndOnInput(); }), this);
    g_object_set_data_full(G_OBJECT(window_), name, controller, g_object_unref);
  }
  // The keyboard focus comes here once the window is on the screen (a
  // window that is not mapped yet cannot take it, and without a window
  // manager nobody else gives it), so that the key that ends the saver
  // does not go to the window under it. Inside a daemon's window the
  // daemon owns the keyboard.
  if (!daemon_window_)
    g_signal_connect(window_, "map-event", G_CALLBACK(PresentOnce), nullptr);
  // A window manager's close request ends the run like input does, instead
  // of destroying the window under the running loop; so does the end of
  // the window from outside (inside a daemon's window, DaemonWindow hears
  // of it first).
  for (const char* signal : {"delete-event", "destroy-event"})
    g_signal_connect_swapped(window_, signal,
                             G_CALLBACK(+[](CSaverDlg* dlg) -> gboolean {
                               dlg->EndDialog(0);
                               return TRUE;
                             }),
                             this);

  GtkWidget* placeholder = gtk_label_new("Browser");
  gtk_label_set_xalign(GTK_LABEL(placeholder), 0);
  gtk_widget_set_size_request(placeholder, kPlaceholder.width,
                              kPlaceholder.height);
  gtk_fixed_put(GetClientArea(), placeholder, kPlaceholder.x, kPlaceholder.y);
  SetDlgItem(IDC_BROWSER, placeholder);
  gtk_widget_show_all(fixed_);
}

CSaverDlg::~CSaverDlg() {
  if (window_) OnDestroy();
}

int CSaverDlg::DoModal() {
  guint signal_sources[std::size(kEndSignals)];
  for (size_t i = 0; i < std::size(kEndSignals); ++i)
    signal_sources[i] = g_unix_signal_add(kEndSignals[i], OnSignal, this);

  OnInitDialog();
  const int result = RunModalLoop();

  // The user gets the screen back at once; ending an update may take a
  // moment longer.
  gtk_widget_hide(window_);
  covers_.Uncover();
  gdk_display_flush(gtk_widget_get_display(window_));
  OnDestroy();
  DestroyWindow();

  // Only now: a signal during the clean-up above must not kill the process
  // before the unfinished target is gone.
  for (guint source : signal_sources) g_source_remove(source);
  return result;
}

bool CSaverDlg::OnInitDialog() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  // The page comes first: its web process, which the first navigation
  // starts, takes the longest of the start, and the window is placed and
  // shown while it starts.
  m_browser.ConfinePagesTo(main_path_);
  // The keyboard focus goes to the browser, as a dialog gives it to its
  // first control, so that a key typed reaches the browser's forwarding.
  const bool browser = m_browser.CreateFromStatic(IDC_BROWSER, this);
  if (browser) gtk_widget_grab_focus(GTK_WIDGET(m_browser.GetWebView()));
  // A preview writes nothing into the data folder: it shows the user's
  // default page only when the folder holds one already.
  if (preview_)
    m_browser.m_strDefaultDir = main_path_ + "/Default";
  else
    m_browser.SetDefaultDir(main_path_ + "/Default");
  m_browser.ShowDefaultPage();
  if (daemon_window_)
    daemon_.Attach(
        window_, daemon_window_,
        [this](int width, int height) { FitClient(width, height); },
        [this] { EndDialog(0); });
  else
    CoverScreen();

  // A daemon watches the input itself and ends its display mode with a
  // signal. The watch listens before the start is read, so that no move
  // falls between the two.
  if (!daemon_window_ && watch_.Start(window_) == InputWatch::Source::kPoll)
    SetTimer(IDT_INPUT, kInputPollMs);
  ReadPointer(m_ptStart, start_frame_);

  GdkCursor* blank = gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
  gdk_window_set_cursor(gtk_widget_get_window(window_), blank);
  g_object_unref(blank);

  // What can wait (the page list, the timers, the first update, the
  // monitors' power) waits for the first page, so that it does not take
  // the first paint's time; input ends the saver all the same.
  if (!browser) {
    StartSession();
    return true;
  }
  g_signal_connect(m_browser.GetWebView(), "load-changed",
                   G_CALLBACK(OnFirstLoadChanged), this);
  session_wait_source_ =
      g_timeout_add(kFirstPageWaitMs, OnFirstPageWaitOver, this);
  return true;
}

void CSaverDlg::StartSession() {
  StopWaitingForFirstPage();
  session_.Start(preview_ ? Showing::kPreview : Showing::kSaver);
  power_.Start(gtk_widget_get_display(window_),
               [this](bool dark) { session_.SetScreenDark(dark); });
}

void CSaverDlg::StopWaitingForFirstPage() {
  if (session_wait_source_) g_source_remove(session_wait_source_);
  session_wait_source_ = 0;
  if (WebKitWebView* view = m_browser.GetWebView())
    g_signal_handlers_disconnect_by_func(
        view, reinterpret_cast<gpointer>(OnFirstLoadChanged), this);
}

void CSaverDlg::OnFirstLoadChanged(WebKitWebView*, WebKitLoadEvent event,
                                   gpointer self) {
  // A load that fails finishes too.
  if (event == WEBKIT_LOAD_FINISHED)
    static_cast<CSaverDlg*>(self)->StartSession();
}

gboolean CSaverDlg::OnFirstPageWaitOver(gpointer self) {
  auto* dlg = static_cast<CSaverDlg*>(self);
  dlg->session_wait_source_ = 0;
  dlg->StartSession();
  return G_SOURCE_REMOVE;
}

void CSaverDlg::OnTimer(int event_id) {
  switch (event_id) {
    case IDT_INPUT:
      ComparePointer();
      break;
    default:
      session_.OnTimer(event_id);
      break;
  }
}

void CSaverDlg::ComparePointer() {
  GdkPoint pt;
  GdkWindow* frame;
  if (!ReadPointer(pt, frame)) return;
  if (frame != start_frame_) {
    m_ptStart = pt;
    start_frame_ = frame;
  } else if (pt.x != m_ptStart.x || pt.y != m_ptStart.y) {
    EndOnInput();
  }
}

void CSaverDlg::OnDestroy() {
  watch_.Stop();
  KillTimer(IDT_INPUT);
  StopWaitingForFirstPage();
  power_.Stop();
  session_.End();
}

void CSaverDlg::EndOnInput() {
  if (!daemon_window_) EndDialog(0);
}

void CSaverDlg::CoverScreen() {
  GdkDisplay* display = gtk_widget_get_display(window_);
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
  gtk_widget_show(window_);
  FitClient(area.width, area.height);
  covers_.Cover(display);
}

void CSaverDlg::FitClient(int width, int height) {
  if (GtkWidget* control = GetDlgItem(IDC_BROWSER)) {
    gtk_fixed_move(GetClientArea(), control, 0, 0);
    gtk_widget_set_size_request(control, width, height);
  }
}

void CSaverDlg::OnKeyDown() { EndOnInput(); }

void CSaverDlg::ShowPage(const std::string& path) { m_browser.Navigate(path); }

void CSaverDlg::ShowDefaultPage() { m_browser.ShowDefaultPage(); }

// An empty page leaves the web process nothing to run or paint.
void CSaverDlg::ShowNothing() { m_browser.Navigate("about:blank"); }

void CSaverDlg::SetTimer(int id, int elapse_ms) {
  if (id < IDT_INPUT || id > IDT_SHOW) return;
  KillTimer(id);
  Timer& t = timers_[id - 1];
  t.source = g_timeout_add(static_cast<guint>(elapse_ms), OnTimerSource, &t);
  t.elapse_ms = elapse_ms;
}

void CSaverDlg::KillTimer(int id) {
  if (id < IDT_INPUT || id > IDT_SHOW) return;
  Timer& t = timers_[id - 1];
  if (t.source) g_source_remove(t.source);
  t.source = 0;
  t.elapse_ms = 0;
}

void CSaverDlg::Post(std::function<void()> work) {
  using Work = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer w) -> gboolean {
        (*static_cast<Work*>(w))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)),
      [](gpointer w) { delete static_cast<Work*>(w); });
}

void CSaverDlg::UpdateEnded(const UpdateReport& report, int next_ms) {
  reporter_.Report(report, next_ms);
}

int CSaverDlg::GetTimerElapse(int id) const {
  if (id < IDT_INPUT || id > IDT_SHOW) return 0;
  return timers_[id - 1].elapse_ms;
}

gboolean CSaverDlg::OnTimerSource(gpointer timer) {
  // The handler may set this timer again or kill it; either removes this
  // source, which then stays removed whatever is returned here.
  auto* t = static_cast<Timer*>(timer);
  t->dlg->OnTimer(t->id);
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

bool CSaverDlg::ReadPointer(GdkPoint& pt, GdkWindow*& frame) const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  if (!GDK_IS_WAYLAND_DISPLAY(display)) {
    frame = nullptr;
    gdk_device_get_position(pointer, nullptr, &pt.x, &pt.y);
    return true;
  }
  // On Wayland the screen position would be the last surface position
  // seen, whatever surface it was seen on; the surface and the position
  // are read together here.
  frame = gdk_device_get_window_at_position(pointer, &pt.x, &pt.y);
  return true;
}

bool RunSaver(const std::string& app_name, const SaverSettings& settings,
              const TransferSetup& transfer, DataFolder& folder,
              unsigned long preview_window) {
  if (!OpenDisplay(app_name)) return false;
  CSaverDlg dlg(app_name, settings, transfer, folder, preview_window);
  dlg.DoModal();
  return true;
}
