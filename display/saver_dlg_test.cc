// The saver window in a real window under X with the real browser, updates
// against the loopback HTTP server, input from the X server itself.
#include "display/saver_dlg.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/saver_session.h"
#include "core/settings.h"
#include "core/update_lock.h"
#include "display/page_confinement.h"
#include "display/test_support.h"
#include "display/x_test_support.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tests/temp_store.h"

namespace {

// The name the saver goes by in its failure lines and its record.
constexpr char kAppName[] = "talvenna-saver";

using RealClock = std::chrono::steady_clock;

std::string SolidPage(const std::string& colour) {
  return "<html><body style=\"margin:0;background:" + colour +
         "\"></body></html>";
}

// A page in four quadrants of known colours, so that samples near the
// screen's corners show both that the page fills the screen and which way
// round it is.
const char kQuadrantPage[] =
    "<html><body style=\"margin:0\">"
    "<div style=\"position:fixed;left:0;top:0;width:50%;height:50%;"
    "background:#ff0000\"></div>"
    "<div style=\"position:fixed;right:0;top:0;width:50%;height:50%;"
    "background:#00ff00\"></div>"
    "<div style=\"position:fixed;left:0;bottom:0;width:50%;height:50%;"
    "background:#0000ff\"></div>"
    "<div style=\"position:fixed;right:0;bottom:0;width:50%;height:50%;"
    "background:#ffff00\"></div>"
    "</body></html>";

const char kFeedUrl[] = "http://feed.test/rss.html";
const char kTemplateUrl[] = "http://feed.test/item.html";

// The colour of one pixel of the screen as "#rrggbb".
std::string ScreenPixel(int x, int y) {
  GdkPixbuf* pb =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!pb) return "none";
  const guchar* p = gdk_pixbuf_get_pixels(pb);
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
  g_object_unref(pb);
  return text;
}

// Whether the pointer that the X server shows has no visible pixel.
bool PointerIsInvisible() {
  XFixesCursorImage* image =
      XFixesGetCursorImage(gdk_x11_get_default_xdisplay());
  if (!image) return false;
  bool invisible = true;
  for (int i = 0; i < image->width * image->height; ++i)
    if (image->pixels[i] & 0xff000000) invisible = false;
  XFree(image);
  return invisible;
}

// Runs xdotool with `args` and waits for it; the X server has queued the
// events it made once it returns.
void Xdotool(const std::string& args) {
  int status = -1;
  const std::string cmd = "xdotool " + args;
  ASSERT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, &status,
                                        nullptr))
      << cmd;
  ASSERT_EQ(status, 0) << cmd;
}

// A home of the test's own for the toolkit and the web engine, so that the
// test never writes into the real one and sees what the saver would leave
// in a user's: HOME is <dir>/home, XDG_CACHE_HOME and XDG_DATA_HOME the
// usual folders in it (made only by whoever writes there), XDG_RUNTIME_DIR
// is <dir>/runtime, as a desktop session has one (without it GLib makes
// the home's cache folder to hold what belongs there), and TMPDIR is
// <dir>/tmp. GLib reads them once a process, so the object comes before
// GTK starts.
class TestHome {
 public:
  explicit TestHome(const std::string& dir)
      : path_(Made(dir + "/home")),
        runtime_(Made(dir + "/runtime")),
        temp_(Made(dir + "/tmp")),
        env_{{"HOME", path_.c_str()},
             {"XDG_CACHE_HOME", (path_ + "/.cache").c_str()},
             {"XDG_DATA_HOME", (path_ + "/.local/share").c_str()},
             {"XDG_RUNTIME_DIR", runtime_.c_str()},
             {"TMPDIR", temp_.c_str()}} {}

  // Whether the temporary folder, TMPDIR, holds nothing.
  bool TempIsEmpty() const { return std::filesystem::is_empty(temp_); }

  // Every file, folder and link in the home, by its path there, but the
  // caches that two system libraries keep in the user's cache folder for
  // every program that uses them, which hold nothing of a page: Mesa's
  // compiled shaders (the web engine draws with GL in this process) and
  // GStreamer's list of its plugins (the web process asks it what it can
  // show).
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(path_)) {
      const std::string name =
          std::filesystem::relative(entry.path(), path_).string();
      if (name == ".cache") continue;
      bool shared = false;
      for (const char* cache :
           {".cache/mesa_shader_cache", ".cache/gstreamer-1.0"})
        if (name.rfind(cache, 0) == 0) shared = true;
      if (!shared) entries.push_back(name);
    }
    return entries;
  }

 private:
  static std::string Made(const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    return dir;
  }

  std::string path_, runtime_, temp_;
  ScopedEnv env_[5];
};

// A page with the background `colour` and `body`.
std::string Page(const std::string& colour, const std::string& body) {
  return "<html><head><meta charset=\"utf-8\"></head>"
         "<body style=\"margin:0;background:" +
         colour + "\">" + body + "</body></html>";
}

// A script that, 300 ms apart, sends the page to each address of `away`
// in turn, and before each try (and after the last) puts into the title
// how many are left: "away 0" once it has tried them all and is still
// there.
std::string GoAway(const std::vector<std::string>& away) {
  std::string list;
  for (const std::string& url : away)
    list += (list.empty() ? "'" : ", '") + url + "'";
  return "<script>var away = [" + list +
         "];"
         "setTimeout(function go() {"
         "  document.title = 'away ' + away.length;"
         "  if (away.length) { location = away.shift(); setTimeout(go, 300); }"
         "}, 300);</script>";
}

// A page that runs into an endless loop once it has shown and said so in
// its title.
const char kHangingPage[] =
    "<html><body style=\"margin:0;background:#800000\"><script>"
    "document.title = 'hanging';"
    "setTimeout(() => { for (;;) {} }, 100);"
    "</script></body></html>";

// A page that asks to be printed, once it has shown.
const char kPrintingPage[] =
    "<html><body style=\"margin:0;background:#000080\"><script>"
    "setTimeout(() => { document.title = 'printing'; window.print(); }, 100);"
    "</script></body></html>";

// A page that raises script dialogs 20 times a second, and counts the
// times it got past them in its title.
const char kDialogPage[] =
    "<html><body style=\"margin:0;background:#808000\"><script>"
    "var asked = 0;"
    "setInterval(() => { alert('alert'); confirm('confirm');"
    "  prompt('prompt', 'p'); document.title = 'asked ' + ++asked; }, 50);"
    "</script></body></html>";

// A page that sends the saver an unknown command 20 times a second.
const char kCommandingPage[] =
    "<html><body style=\"margin:0;background:#008000\"><script>"
    "setInterval(() => { location = 'app:garbage'; }, 50);"
    "</script></body></html>";

TEST(SaverPeriodsTest, PeriodsHaveALowerBoundAndFitASigned32BitCount) {
  struct Row {
    int32_t seconds;
    int show_ms;
    int download_ms;
  } rows[] = {
      {INT32_MIN, 1000, 60000},
      {-1, 1000, 60000},
      {0, 1000, 60000},
      {1, 1000, 60000},
      {7, 7000, 60000},
      {59, 59000, 60000},
      {60, 60000, 60000},
      {7200, 7200000, 7200000},
      {2147483, 2147483000, 2147483000},
      {2147484, INT32_MAX, INT32_MAX},
      {INT32_MAX, INT32_MAX, INT32_MAX},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seconds);
    EXPECT_EQ(ShowPeriodMs(r.seconds), r.show_ms);
    EXPECT_EQ(DownloadPeriodMs(r.seconds), r.download_ms);
  }
}

// A plain X window of another owner at `area`, mapped, as xscreensaver
// makes one for its display mode; `id` gets its id in the form
// XSCREENSAVER_WINDOW takes.
Window MapDaemonWindow(Display* xdisplay, GdkRectangle area, std::string* id) {
  const Window window =
      XCreateSimpleWindow(xdisplay, DefaultRootWindow(xdisplay), area.x, area.y,
                          area.width, area.height, 0, 0, 0);
  XMapWindow(xdisplay, window);
  XSync(xdisplay, False);
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", window);
  *id = text;
  return window;
}

// The X window that holds the X window of `window`.
Window ParentOf(Display* xdisplay, GtkWindow* window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  XQueryTree(xdisplay,
             gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))),
             &root, &parent, &children, &n);
  if (children) XFree(children);
  return parent;
}

class SaverDlgTest : public TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr)
        << "the saver tests need an X display: run them under xvfb-run";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
        << "cannot open the display " << getenv("DISPLAY");
    ASSERT_TRUE(store_.WriteProfileString("Settings", "Main path", MainPath()));
    // The pointer rests inside the screen, where a move of one pixel is a
    // move, before any window records it.
    Xdotool("mousemove 600 500");
  }

  std::string MainPath() const { return tmp_.Sub("data"); }
  std::string DataDir(int n) const {
    return MainPath() + "/" + std::to_string(n);
  }

  // Writes the page files 0.html, 1.html, ... of `pages` into data
  // directory `n`.
  void WriteSet(int n, const std::vector<std::string>& pages) {
    std::filesystem::create_directories(DataDir(n));
    for (size_t i = 0; i < pages.size(); ++i)
      WriteFileOrDie(DataDir(n) + "/" + std::to_string(i) + ".html", pages[i]);
  }

  // Loads the settings as a start does (the data directory with a set is
  // current), with the feed and the template on the test server.
  void Start() {
    NextStart();
    folder_ = DataFolder(settings_.m_strMainPath);
    settings_.m_strRssUrl = kFeedUrl;
    settings_.m_strTemplateUrl = kTemplateUrl;
    settings_.m_bTemplateFromRss = false;
  }

  // Serves a feed of `items` items whose pages are all of `colour`.
  void ServeFeed(int items, const std::string& colour) {
    std::string feed = "<rss>";
    for (int i = 0; i < items; ++i)
      feed += "<item><pubDate>1</pubDate><title>T" + std::to_string(i) +
              "</title><description>D</description></item>";
    feed += "</rss>";
    server_.Serve("feed.test", "/rss.html", {.body = feed});
    server_.Serve(
        "feed.test",
        "/item.html" +
            PresentationQuery(CycleInputOf(settings_, transfer_).presentation),
        {.body = SolidPage(colour)});
  }

  // Runs `dlg` modally; once its window is mapped, runs `action`, which
  // may wait and end the run. A run that nothing ends within 20 s ends
  // with -1, so that a broken input path fails instead of hanging.
  int RunModal(CSaverDlg& dlg, std::function<void()> action) {
    struct Pending {
      std::function<void()> action;
    } pending{std::move(action)};
    g_signal_connect_swapped(
        dlg.GetWindow(), "map-event", G_CALLBACK(+[](Pending* p) -> gboolean {
          g_idle_add(
              [](gpointer data) -> gboolean {
                // Once, whatever maps the window again.
                auto action =
                    std::exchange(static_cast<Pending*>(data)->action, nullptr);
                if (action) action();
                return G_SOURCE_REMOVE;
              },
              p);
          return FALSE;
        }),
        &pending);
    guint guard = g_timeout_add_seconds(
        20,
        [](gpointer d) -> gboolean {
          static_cast<CSaverDlg*>(d)->EndDialog(-1);
          return G_SOURCE_CONTINUE;
        },
        &dlg);
    const int result = dlg.DoModal();
    g_source_remove(guard);
    return result;
  }

  // The local path that the browser shows, or "" for none.
  static std::string ShownPath(CSaverDlg& dlg) {
    WebKitWebView* view = dlg.m_browser.GetWebView();
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    std::string result = path ? path : "";
    g_free(path);
    return result;
  }

  // The title of the page that the browser shows.
  static std::string Title(CSaverDlg& dlg) {
    WebKitWebView* view = dlg.m_browser.GetWebView();
    const char* title = view ? webkit_web_view_get_title(view) : nullptr;
    return title ? title : "";
  }

  // Waits for the first update step to end and its timer to be running
  // again: with the download period after a switch, with a wait for the
  // next try after a failure.
  bool WaitForUpdateStep(CSaverDlg& dlg) {
    return WaitUntil(
        [&] {
          return !dlg.session().IsUpdating() &&
                 dlg.GetTimerElapse(IDT_UPDATE) >=
                     RetryPeriodMs(1, settings_.m_nDownloadPeriod, 0.0);
        },
        5000);
  }

  // Waits until the screen shows `colour` at every point of `points`;
  // fails naming what the points showed last.
  static void ExpectColours(
      const std::vector<std::pair<GdkPoint, std::string>>& points) {
    std::string seen;
    const bool ok = WaitUntil(
        [&] {
          seen.clear();
          bool all = true;
          for (const auto& [pt, colour] : points) {
            const std::string pixel = ScreenPixel(pt.x, pt.y);
            seen += " " + pixel;
            if (pixel != colour) all = false;
          }
          return all;
        },
        5000);
    EXPECT_TRUE(ok) << "the points showed" << seen;
  }

  static GdkRectangle MonitorArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area = {};
    gdk_monitor_get_geometry(monitor, &area);
    return area;
  }

  TestHome home_{tmp_.Sub("user")};
  TestHttpServer server_;
  ScopedProxyEnv proxy_{server_.ProxyUrl()};
  TransferSetup transfer_{.user_agent = "saver"};
  DataFolder folder_;
};

TEST_F(SaverDlgTest, OnInitDialogStartsTheThreeTimersWithTheirFirstIntervals) {
  // The view's poll and the session's two timers.
  constexpr int kTimers[] = {IDT_INPUT, IDT_UPDATE, IDT_SHOW};
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  ASSERT_NE(dlg.GetDlgItem(IDC_BROWSER), nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(dlg.GetDlgItem(IDC_BROWSER))),
               "Browser");
  for (int id : kTimers) EXPECT_EQ(dlg.GetTimerElapse(id), 0) << id;
  EXPECT_TRUE(dlg.OnInitDialog());
  // The poll runs only where the input watch hears nothing.
  EXPECT_NE(dlg.input_watch().source(), InputWatch::Source::kNone);
  EXPECT_EQ(dlg.GetTimerElapse(IDT_INPUT),
            dlg.input_watch().source() == InputWatch::Source::kPoll ? 20 : 0);
  // The session's two start with it, after the first page.
  ASSERT_TRUE(
      WaitUntil([&] { return dlg.GetTimerElapse(IDT_SHOW) != 0; }, 5000));
  EXPECT_EQ(dlg.GetTimerElapse(IDT_UPDATE), 10);
  EXPECT_EQ(dlg.GetTimerElapse(IDT_SHOW), 1000);
  EXPECT_EQ(dlg.session().pages().m_nCurPage, -1);
  EXPECT_TRUE(std::filesystem::is_directory(MainPath() + "/Default"));
  dlg.SetTimer(IDT_SHOW, 5000);
  EXPECT_EQ(dlg.GetTimerElapse(IDT_SHOW), 5000);
  dlg.OnDestroy();
  for (int id : kTimers) EXPECT_EQ(dlg.GetTimerElapse(id), 0) << id;
  EXPECT_EQ(dlg.input_watch().source(), InputWatch::Source::kNone);
}

TEST_F(SaverDlgTest, TheSessionStartsOnceTheFirstPageHasLoadedOrAtTheLatest) {
  // The bound on the wait (saver_dlg.cc).
  constexpr auto kWait = std::chrono::milliseconds(500);
  struct Row {
    const char* name;
    const char* default_page;  // Default/index.html, or null for none
    bool browser;
    bool at_once;
    bool still_loading;  // the first page, when the session starts
  } rows[] = {
      {"the waiting page", nullptr, true, false, false},
      {"a default page that never finishes loading",
       "<html><body style=\"background:#800000\"><script>for (;;) {}"
       "</script></body></html>",
       true, false, true},
      {"no browser", nullptr, false, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(MainPath() + "/Default");
    if (r.default_page) {
      std::filesystem::create_directories(MainPath() + "/Default");
      WriteFileOrDie(MainPath() + "/Default/index.html", r.default_page);
    }
    Start();
    CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
    if (!r.browser) dlg.SetDlgItem(IDC_BROWSER, nullptr);
    const RealClock::time_point opened = RealClock::now();
    EXPECT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.m_browser.GetWebView() != nullptr, r.browser);
    EXPECT_EQ(dlg.GetTimerElapse(IDT_SHOW) != 0, r.at_once);
    EXPECT_EQ(dlg.GetTimerElapse(IDT_UPDATE) != 0, r.at_once);
    // The moment it starts, as the first page stands then.
    bool loading = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
          WebKitWebView* view = dlg.m_browser.GetWebView();
          loading = view && webkit_web_view_is_loading(view);
          return dlg.GetTimerElapse(IDT_SHOW) != 0;
        },
        5000));
    const auto waited = RealClock::now() - opened;
    EXPECT_EQ(dlg.GetTimerElapse(IDT_SHOW), 1000);
    EXPECT_EQ(dlg.GetTimerElapse(IDT_UPDATE), 10);
    if (r.still_loading) {
      EXPECT_TRUE(loading);
      EXPECT_GE(waited, kWait);
    } else if (!r.at_once) {
      // A loaded machine may take longer than the wait for the first page.
      EXPECT_TRUE(!loading || waited >= kWait);
    }
    dlg.OnDestroy();
  }
}

TEST_F(SaverDlgTest, InputWhileTheFirstPageLoadsEndsTheRunBeforeAnyUpdate) {
  struct End {
    const char* name;
    const char* xdotool;
  } ends[] = {
      {"pointer moved", "mousemove_relative 1 0"},
      {"key pressed", "key x"},
      {"button pressed", "click 1"},
  };
  // A first page that never finishes loading keeps the session waiting
  // for the whole of its bound.
  std::filesystem::create_directories(MainPath() + "/Default");
  WriteFileOrDie(MainPath() + "/Default/index.html",
                 "<html><body><script>for (;;) {}</script></body></html>");
  WriteSet(0, {SolidPage("#ff0000")});
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    Xdotool("mousemove 600 500");
    Start();
    ServeFeed(2, "#0000ff");
    CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
    RealClock::time_point sent;
    const int result = RunModal(dlg, [&] {
      sent = RealClock::now();
      Xdotool(end.xdotool);
    });
    EXPECT_EQ(result, 0);
    EXPECT_LT(RealClock::now() - sent, std::chrono::milliseconds(500));
    EXPECT_TRUE(server_.Requests().empty()) << "an update ran";
    EXPECT_FALSE(std::filesystem::exists(DataDir(1)));
    EXPECT_EQ(folder_.m_nCurDataDir, 0);
  }
}

TEST_F(SaverDlgTest, CoversThePrimaryMonitorUndecoratedWithThePointerHidden) {
  WriteSet(0, {kQuadrantPage});
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  const GdkRectangle area = MonitorArea();
  EXPECT_EQ(RunModal(dlg,
                     [&] {
                       GdkWindow* w =
                           gtk_widget_get_window(GTK_WIDGET(dlg.GetWindow()));
                       int x = -1, y = -1;
                       gdk_window_get_origin(w, &x, &y);
                       EXPECT_EQ(x, area.x);
                       EXPECT_EQ(y, area.y);
                       EXPECT_EQ(gdk_window_get_width(w), area.width);
                       EXPECT_EQ(gdk_window_get_height(w), area.height);
                       EXPECT_FALSE(gtk_window_get_decorated(dlg.GetWindow()));
                       GdkCursor* cursor = gdk_window_get_cursor(w);
                       ASSERT_NE(cursor, nullptr);
                       EXPECT_EQ(gdk_cursor_get_cursor_type(cursor),
                                 GDK_BLANK_CURSOR);
                       // The browser took the placeholder's place over the
                       // whole client area.
                       GtkWidget* browser = dlg.GetDlgItem(IDC_BROWSER);
                       ASSERT_NE(browser, nullptr);
                       EXPECT_TRUE(WEBKIT_IS_WEB_VIEW(browser));
                       EXPECT_TRUE(WaitUntil(
                           [&] {
                             GtkAllocation a;
                             gtk_widget_get_allocation(browser, &a);
                             return a.x == 0 && a.y == 0 &&
                                    a.width == area.width &&
                                    a.height == area.height;
                           },
                           2000));
                       ASSERT_TRUE(WaitForUpdateStep(dlg));
                       dlg.KillTimer(IDT_SHOW);
                       dlg.session().ShowNextPage();
                       const int r = area.width - 3, b = area.height - 3;
                       ExpectColours({{{2, 2}, "#ff0000"},
                                      {{r, 2}, "#00ff00"},
                                      {{2, b}, "#0000ff"},
                                      {{r, b}, "#ffff00"}});
                       // Also over the page that the browser shows.
                       EXPECT_TRUE(PointerIsInvisible());
                       dlg.EndDialog(0);
                     }),
            0);
}

TEST_F(SaverDlgTest, ShowsATwelvePageSetInTheOrderOfItsList) {
  WriteSet(0, std::vector<std::string>(12, SolidPage("#808080")));
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  std::vector<std::string> shown;
  RunModal(dlg, [&] {
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    dlg.KillTimer(IDT_SHOW);
    for (int i = 0; i < 13; ++i) {
      dlg.session().ShowNextPage();
      shown.push_back(ShownPath(dlg));
    }
    dlg.EndDialog(0);
  });
  const char* order[] = {"9", "8",  "7",  "6", "5", "4", "3",
                         "2", "11", "10", "1", "0", "9"};
  ASSERT_EQ(shown.size(), std::size(order));
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(shown[i], DataDir(0) + "/" + order[i] + ".html") << i;
}

TEST_F(SaverDlgTest, ShowsTheDefaultPageAgainWhileTheListIsEmpty) {
  std::filesystem::create_directories(MainPath() + "/Default");
  WriteFileOrDie(MainPath() + "/Default/index.html", SolidPage("#00ff00"));
  WriteFileOrDie(tmp_.Sub("other.html"), SolidPage("#ff00ff"));
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  RunModal(dlg, [&] {
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    dlg.KillTimer(IDT_SHOW);
    EXPECT_TRUE(dlg.session().pages().m_astrPages.empty());
    ExpectColours({{{640, 500}, "#00ff00"}});
    dlg.m_browser.Navigate(tmp_.Sub("other.html"));
    ExpectColours({{{640, 500}, "#ff00ff"}});
    dlg.session().ShowNextPage();
    EXPECT_EQ(ShownPath(dlg), MainPath() + "/Default/index.html");
    ExpectColours({{{640, 500}, "#00ff00"}});
    EXPECT_EQ(dlg.session().pages().m_nCurPage, -1);
    dlg.EndDialog(0);
  });
}

TEST_F(SaverDlgTest, SwitchesToTheNewSetOnlyAfterASuccessfulUpdate) {
  WriteSet(0, {SolidPage("#ff0000"), SolidPage("#00ff00")});
  Start();
  settings_.m_nDownloadPeriod = 5;  // below the bound: 60 s
  settings_.m_nShowPeriod = 0;      // below the bound: 1 s
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  RunModal(dlg, [&] {
    // The first update finds no feed: the set on show stays.
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    EXPECT_EQ(folder_.m_nCurDataDir, 0);
    EXPECT_FALSE(std::filesystem::exists(DataDir(1)));
    // The show timer's first step shows the first page of the list, and
    // the timer runs again with the show period.
    ASSERT_TRUE(
        WaitUntil([&] { return dlg.session().pages().m_nCurPage == 0; }, 3000));
    EXPECT_EQ(ShownPath(dlg), DataDir(0) + "/1.html");
    EXPECT_EQ(dlg.GetTimerElapse(IDT_SHOW), 1000);
    dlg.KillTimer(IDT_SHOW);
    dlg.session().ShowNextPage();
    EXPECT_EQ(ShownPath(dlg), DataDir(0) + "/0.html");
    ExpectColours({{{640, 500}, "#ff0000"}});

    // With the feed there, the next update switches to its set, and the
    // next show step starts the new list from its first entry.
    ServeFeed(3, "#0000ff");
    dlg.session().RunUpdate();
    EXPECT_TRUE(dlg.session().IsUpdating());
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    EXPECT_EQ(folder_.m_nCurDataDir, 1);
    EXPECT_FALSE(std::filesystem::exists(DataDir(0)));
    EXPECT_EQ(dlg.session().pages().m_nCurPage, -1);
    dlg.session().ShowNextPage();
    EXPECT_EQ(ShownPath(dlg), DataDir(1) + "/2.html");
    EXPECT_EQ(dlg.session().pages().m_nCurPage, 0);
    ExpectColours({{{640, 500}, "#0000ff"}});
    dlg.EndDialog(0);
  });
}

TEST_F(SaverDlgTest, InputEndsTheModalRunWithZero) {
  struct Row {
    const char* name;
    std::function<void(CSaverDlg&)> input;
    bool poll = false;  // the poll forced (TALVENNA_INPUT_WATCH=poll)
  } rows[] = {
      {"pointer moved by one pixel",
       [](CSaverDlg&) { Xdotool("mousemove_relative 1 0"); }},
      {"pointer moved by one pixel, the poll forced",
       [](CSaverDlg& dlg) {
         ASSERT_EQ(dlg.GetTimerElapse(IDT_INPUT), 20);
         Xdotool("mousemove_relative 0 1");
       },
       true},
      {"pointer moved after a page minimised the window",
       [](CSaverDlg& dlg) {
         dlg.m_browser.OnAppCmd("Minimise");
         Xdotool("mousemove_relative 0 1");
       }},
      // The saver has taken the keyboard focus itself.
      {"key pressed", [](CSaverDlg&) { Xdotool("key x"); }},
      {"button pressed without a move", [](CSaverDlg&) { Xdotool("click 1"); }},
      {"wheel turned without a move", [](CSaverDlg&) { Xdotool("click 5"); }},
      {"key forwarded by the browser",
       [](CSaverDlg& dlg) {
         GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
         GtkWidget* view = dlg.GetDlgItem(IDC_BROWSER);
         key->key.window =
             GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
         key->key.keyval = GDK_KEY_x;
         key->key.time = GDK_CURRENT_TIME;
         gdk_event_set_device(
             key, gdk_seat_get_keyboard(
                      gdk_display_get_default_seat(gdk_display_get_default())));
         gtk_widget_event(view, key);
         gdk_event_free(key);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<ScopedEnv> poll;
    if (r.poll) poll.emplace("TALVENNA_INPUT_WATCH", "poll");
    Xdotool("mousemove 600 500");
    // Keys go nowhere until the saver takes the keyboard focus itself.
    XSetInputFocus(gdk_x11_get_default_xdisplay(), 0, RevertToNone,
                   CurrentTime);
    Start();
    CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
    RealClock::time_point sent;
    const int result = RunModal(dlg, [&] {
      ASSERT_TRUE(WaitForUpdateStep(dlg));
      sent = RealClock::now();
      r.input(dlg);
    });
    EXPECT_EQ(result, 0);
    EXPECT_LT(RealClock::now() - sent, std::chrono::seconds(1));
  }
}

// A motion that leaves the pointer where it was is no move: an XTest move
// to where it is, a relative motion of 0, 0. The first pixel after them
// ends the run.
TEST_F(SaverDlgTest, AMotionThatLeavesThePointerWhereItWasDoesNotEndTheRun) {
  XClient input;
  ASSERT_TRUE(input.ok());
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  const int result = RunModal(dlg, [&] {
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    input.MoveTo(600, 500);
    input.MoveBy(0, 0);
    WaitUntil([] { return false; }, 300);
    // Ended by now, the run would give 0.
    dlg.EndDialog(7);
  });
  EXPECT_EQ(result, 7);
}

// Another client's grab of the pointer and the keyboard (a menu that is
// open, another locker) keeps their events from the saver's windows, but
// not from the input watch. The poll sees only the pointer through it.
TEST_F(SaverDlgTest, InputDuringAnotherClientsGrabsEndsTheRun) {
  struct Row {
    const char* name;
    std::function<void(XClient&)> input;
    bool pointer;
  } rows[] = {
      {"pointer moved by one pixel", [](XClient& c) { c.MoveBy(0, 1); }, true},
      {"key pressed", [](XClient& c) { c.TypeX(); }, false},
      {"button pressed", [](XClient& c) { c.Click(1); }, false},
      {"wheel turned", [](XClient& c) { c.Click(4); }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Xdotool("mousemove 600 500");
    Start();
    CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
    XClient other;
    RealClock::time_point sent;
    bool polled = false;
    const int result = RunModal(dlg, [&] {
      ASSERT_TRUE(WaitForUpdateStep(dlg));
      polled = dlg.input_watch().source() == InputWatch::Source::kPoll;
      if (polled && !r.pointer) {
        dlg.EndDialog(0);
        return;
      }
      ASSERT_TRUE(other.GrabPointerAndKeyboard());
      sent = RealClock::now();
      r.input(other);
    });
    EXPECT_EQ(result, 0);
    if (!polled || r.pointer) {
      EXPECT_LT(RealClock::now() - sent, std::chrono::seconds(1));
    }
  }
}

TEST_F(SaverDlgTest, SignalsOfLaunchersEndTheModalRunWithZero) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Start();
    CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
    EXPECT_EQ(RunModal(dlg, [&] { raise(signal); }), 0);
  }
}

TEST_F(SaverDlgTest, EndingDuringAStalledDownloadDeletesTheUnfinishedTarget) {
  WriteSet(0, {SolidPage("#ff0000"), SolidPage("#00ff00")});
  Start();
  server_.Serve("feed.test", "/rss.html",
                {.body = std::string(4096, ' '), .stall_after = 100});
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  RealClock::time_point moved;
  const int result = RunModal(dlg, [&] {
    ASSERT_TRUE(WaitUntil(
        [&] { return std::filesystem::exists(DataDir(1) + "/index.xml"); },
        3000));
    EXPECT_TRUE(dlg.session().IsUpdating());
    // The update timer starts again only once the step has ended.
    EXPECT_EQ(dlg.GetTimerElapse(IDT_UPDATE), 0);
    // The set on show goes on while the update runs.
    const PageList& pages = dlg.session().pages();
    const int next = pages.NextPageIndex();
    dlg.session().ShowNextPage();
    EXPECT_EQ(pages.m_nCurPage, next);
    EXPECT_EQ(ShownPath(dlg), DataDir(0) + "/" + pages.m_astrPages[next]);
    moved = RealClock::now();
    Xdotool("mousemove_relative 0 1");
  });
  EXPECT_EQ(result, 0);
  EXPECT_LT(RealClock::now() - moved, std::chrono::seconds(1));
  EXPECT_FALSE(dlg.session().IsUpdating());
  EXPECT_FALSE(std::filesystem::exists(DataDir(1)));
  EXPECT_EQ(folder_.m_nCurDataDir, 0);
  EXPECT_EQ(ReadFileOrDie(DataDir(0) + "/0.html"), SolidPage("#ff0000"));
  EXPECT_EQ(ReadFileOrDie(DataDir(0) + "/1.html"), SolidPage("#00ff00"));
}

// The saver window, counting the work that its session posts to it and
// the work that the main loop has run; the counts outlive the window.
class CountingDlg : public CSaverDlg {
 public:
  struct Counts {
    std::atomic<int> posted{0};  // from the worker
    int run = 0;
  };

  using CSaverDlg::CSaverDlg;
  void Post(std::function<void()> work) override {
    ++counts_->posted;
    CSaverDlg::Post([counts = counts_, work = std::move(work)] {
      work();
      ++counts->run;
    });
  }
  std::shared_ptr<Counts> counts() const { return counts_; }

 private:
  const std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

// The close of the window ends the update step at once: one still under
// way is cancelled, one whose cycle has just returned brings its set. The
// worker's hand-back comes too late for either; it runs on the main loop
// once the window and its session have gone, and changes nothing.
TEST_F(SaverDlgTest, AHandBackAfterTheWindowHasGoneChangesNothing) {
  struct Row {
    const char* name;
    bool stalls;  // the feed stalls, so the cycle is under way at the close
    UpdateEnd end;
    int on_show;  // the data directory on show after the close
  } rows[] = {
      {"closed during the cycle", true, UpdateEnd::kCancelled, 0},
      {"closed as the cycle returns", false, UpdateEnd::kOk, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(MainPath());
    WriteSet(0, {SolidPage("#ff0000")});
    Start();
    if (r.stalls) {
      server_.Serve("feed.test", "/rss.html",
                    {.body = std::string(4096, ' '), .stall_after = 100});
    } else {
      ServeFeed(2, "#0000ff");
    }
    auto dlg =
        std::make_unique<CountingDlg>(kAppName, settings_, transfer_, folder_);
    const std::shared_ptr<CountingDlg::Counts> counts = dlg->counts();
    EXPECT_EQ(
        RunModal(*dlg,
                 [&] {
                   ASSERT_TRUE(WaitUntil(
                       [&] { return dlg->session().IsUpdating(); }, 3000));
                   // The main loop waits here, so no hand-back runs
                   // before the close.
                   const auto ready = [&] {
                     return r.stalls ? Exists(DataDir(1) + "/index.xml")
                                     : counts->posted == 1;
                   };
                   for (int ms = 0; ms < 5000 && !ready(); ++ms)
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   ASSERT_TRUE(ready());
                   dlg->EndDialog(0);
                 }),
        0);
    EXPECT_FALSE(dlg->session().IsUpdating());
    EXPECT_EQ(counts->posted, 1);
    EXPECT_EQ(counts->run, 0) << "the hand-back waits on the main loop";
    EXPECT_EQ(folder_.m_nCurDataDir, r.on_show);
    EXPECT_TRUE(Exists(DataDir(r.on_show) + "/0.html"));
    EXPECT_FALSE(Exists(DataDir(1 - r.on_show)))
        << "the target, or the old set, moved aside";
    const std::optional<UpdateStatus> ended = ReadUpdateStatus(kAppName);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->report.end, r.end);
    EXPECT_FALSE(ended->next.has_value()) << "the saver has ended";

    dlg.reset();
    ASSERT_TRUE(WaitUntil([&] { return counts->run == 1; }, 3000));
    EXPECT_EQ(folder_.m_nCurDataDir, r.on_show);
    EXPECT_TRUE(Exists(DataDir(r.on_show) + "/0.html"));
    const std::optional<UpdateStatus> after = ReadUpdateStatus(kAppName);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->report.end, r.end);
    EXPECT_EQ(after->at, ended->at) << "nothing told since";
  }
}

TEST_F(SaverDlgTest, WithoutABrowserStillCoversTheScreenUpdatesAndEndsOnInput) {
  WriteSet(0, {SolidPage("#ff0000")});
  Start();
  ServeFeed(1, "#0000ff");
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  // No placeholder: the browser cannot be created.
  dlg.SetDlgItem(IDC_BROWSER, nullptr);
  const GdkRectangle area = MonitorArea();
  const int result = RunModal(dlg, [&] {
    EXPECT_EQ(dlg.m_browser.GetWebView(), nullptr);
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(dlg.GetWindow()));
    EXPECT_EQ(gdk_window_get_width(w), area.width);
    EXPECT_EQ(gdk_window_get_height(w), area.height);
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    EXPECT_EQ(folder_.m_nCurDataDir, 1);
    EXPECT_TRUE(
        WaitUntil([&] { return dlg.session().pages().m_nCurPage == 0; }, 3000));
    ExpectColours({{{640, 500}, "#000000"}});
    Xdotool("mousemove_relative 1 1");
  });
  EXPECT_EQ(result, 0);
}

}  // namespace

TEST_F(SaverDlgTest, ASaverWithoutTheUpdateLockFollowsTheSetOfTheOneWithIt) {
  WriteSet(0, {SolidPage("#ff0000")});
  Start();
  ServeFeed(2, "#0000ff");
  // Another saver on the same data folder runs the updates.
  auto other = std::make_unique<UpdateLock>();
  ASSERT_TRUE(other->TryTake(MainPath()));
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  RunModal(dlg, [&] {
    // Its update step downloads nothing and only waits for the next one.
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    EXPECT_FALSE(std::filesystem::exists(DataDir(1)));
    EXPECT_EQ(folder_.m_nCurDataDir, 0);
    dlg.KillTimer(IDT_SHOW);

    // The other saver switches to a new set: the next show step starts
    // that set's list.
    WriteSet(1, {SolidPage("#00ff00"), SolidPage("#00ff00")});
    std::filesystem::remove_all(DataDir(0));
    dlg.session().ShowNextPage();
    EXPECT_EQ(folder_.m_nCurDataDir, 1);
    EXPECT_EQ(ShownPath(dlg), DataDir(1) + "/1.html");
    ExpectColours({{{640, 500}, "#00ff00"}});

    // Once the other saver is gone, this one takes over the updates.
    other.reset();
    dlg.session().RunUpdate();
    EXPECT_TRUE(dlg.session().IsUpdating());
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    EXPECT_EQ(folder_.m_nCurDataDir, 2);
    dlg.session().ShowNextPage();
    ExpectColours({{{640, 500}, "#0000ff"}});
    dlg.EndDialog(0);
  });
}

TEST_F(SaverDlgTest, InsideADaemonsWindowFillsItFollowsItAndLeavesInputAlone) {
  Display* xdisplay = gdk_x11_get_default_xdisplay();
  std::string id;
  const Window daemon = MapDaemonWindow(xdisplay, {20, 30, 400, 300}, &id);
  ScopedEnv env("XSCREENSAVER_WINDOW", id.c_str());
  WriteSet(0, {SolidPage("#ff0000")});
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  EXPECT_EQ(RunModal(dlg,
                     [&] {
                       GdkWindow* w =
                           gtk_widget_get_window(GTK_WIDGET(dlg.GetWindow()));
                       EXPECT_EQ(ParentOf(xdisplay, dlg.GetWindow()), daemon);
                       GtkWidget* browser = dlg.GetDlgItem(IDC_BROWSER);
                       ASSERT_NE(browser, nullptr);
                       auto fills = [&](int width, int height) {
                         return WaitUntil(
                             [&] {
                               GtkAllocation a;
                               gtk_widget_get_allocation(browser, &a);
                               return a.width == width && a.height == height &&
                                      gdk_window_get_width(w) == width &&
                                      gdk_window_get_height(w) == height;
                             },
                             2000);
                       };
                       EXPECT_TRUE(fills(400, 300));
                       XResizeWindow(xdisplay, daemon, 320, 240);
                       XSync(xdisplay, False);
                       EXPECT_TRUE(fills(320, 240));

                       // The daemon watches the input: no poll runs, and a
                       // forwarded key or input seen by the window does not
                       // end the run, which only a later end (the daemon's
                       // signal) does: the first end gives the result.
                       EXPECT_EQ(dlg.GetTimerElapse(IDT_INPUT), 0);
                       EXPECT_EQ(dlg.input_watch().source(),
                                 InputWatch::Source::kNone);
                       dlg.OnKeyDown();
                       dlg.EndOnInput();
                       dlg.EndDialog(7);
                     }),
            7);
  XDestroyWindow(xdisplay, daemon);
  XSync(xdisplay, False);
}

// xscreensaver-settings shows the selected mode in a small window of its
// own, named in XSCREENSAVER_WINDOW and by "--window-id": such a preview
// shows the set on show and starts no download, and writes nothing into
// the data folder. A daemon's window the size of the monitor is the saver
// itself, which updates.
TEST_F(SaverDlgTest, APreviewShowsTheSetOnShowAndNeitherDownloadsNorWrites) {
  Display* xdisplay = gdk_x11_get_default_xdisplay();
  const GdkRectangle monitor = MonitorArea();
  const GdkRectangle small = {40, 50, 725, 407};
  const struct {
    const char* name;
    GdkRectangle area;
    bool by_argument;
    bool preview;
  } rows[] = {
      {"a daemon's window smaller than the monitor", small, false, true},
      {"the window-id argument", monitor, true, true},
      {"a daemon's window as large as the monitor", monitor, false, false},
  };
  WriteSet(0, {SolidPage("#ff0000")});
  // The requests of updates: those for the feed's host. (The waiting page,
  // on show for the first second, loads its counter pictures from the
  // product's site, as at every start.)
  const auto downloads = [&] {
    size_t n = 0;
    for (const TestRequest& q : server_.Requests()) n += q.host == "feed.test";
    return n;
  };
  const auto listing = [&] {
    std::vector<std::string> entries;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(MainPath()))
      entries.push_back(e.path().string());
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string id;
    const Window daemon = MapDaemonWindow(xdisplay, r.area, &id);
    ScopedEnv env("XSCREENSAVER_WINDOW", r.by_argument ? nullptr : id.c_str());
    Start();
    ServeFeed(1, "#0000ff");
    const std::vector<std::string> before = listing();
    const size_t requests = downloads();
    CSaverDlg dlg(kAppName, settings_, transfer_, folder_,
                  r.by_argument ? daemon : 0);
    const auto watch = [&] {
      EXPECT_EQ(ParentOf(xdisplay, dlg.GetWindow()), daemon);
      if (!r.preview) {
        EXPECT_TRUE(WaitForUpdateStep(dlg));
      } else {
        EXPECT_EQ(dlg.GetTimerElapse(IDT_UPDATE), 0);
        EXPECT_TRUE(WaitUntil(
            [&] { return ShownPath(dlg) == DataDir(0) + "/0.html"; }, 3000));
        EXPECT_FALSE(dlg.session().IsUpdating());
        EXPECT_EQ(dlg.GetTimerElapse(IDT_UPDATE), 0);
      }
      dlg.EndDialog(0);
    };
    EXPECT_EQ(RunModal(dlg, watch), 0);
    XDestroyWindow(xdisplay, daemon);
    XSync(xdisplay, False);
    if (r.preview) {
      EXPECT_EQ(downloads(), requests) << "no download";
      EXPECT_EQ(listing(), before) << "nothing written";
    } else {
      EXPECT_GT(downloads(), requests);
      EXPECT_EQ(folder_.m_nCurDataDir, 1);
    }
  }
}

// A new user's first preview: a folder that holds no set yet gets one,
// and the preview shows it; then it only shows.
TEST_F(SaverDlgTest, APreviewOfAFolderWithoutASetDownloadsOneAndShowsIt) {
  Display* xdisplay = gdk_x11_get_default_xdisplay();
  std::string id;
  const Window daemon = MapDaemonWindow(xdisplay, {40, 50, 725, 407}, &id);
  ScopedEnv env("XSCREENSAVER_WINDOW", id.c_str());
  Start();
  ServeFeed(2, "#0000ff");
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  const auto watch = [&] {
    EXPECT_TRUE(WaitUntil(
        [&] { return ShownPath(dlg) == DataDir(1) + "/1.html"; }, 10000));
    EXPECT_FALSE(dlg.session().IsUpdating());
    EXPECT_EQ(dlg.GetTimerElapse(IDT_UPDATE), 0) << "no further update";
    dlg.EndDialog(0);
  };
  EXPECT_EQ(RunModal(dlg, watch), 0);
  XDestroyWindow(xdisplay, daemon);
  XSync(xdisplay, False);
  EXPECT_EQ(folder_.m_nCurDataDir, 1);
  EXPECT_TRUE(Exists(DataDir(1) + "/0.html"));
}

TEST_F(SaverDlgTest, TheEndOfTheDaemonsWindowEndsTheRunWithZero) {
  Display* xdisplay = gdk_x11_get_default_xdisplay();
  std::string id;
  const Window daemon = MapDaemonWindow(xdisplay, {0, 0, 400, 300}, &id);
  ScopedEnv env("XSCREENSAVER_WINDOW", id.c_str());
  WriteSet(0, {SolidPage("#ff0000")});
  Start();
  // The daemon shows the saver's standard error to its user: GDK must not
  // warn there of a window it did not destroy itself.
  testing::internal::CaptureStderr();
  {
    CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
    EXPECT_EQ(RunModal(dlg,
                       [&] {
                         XDestroyWindow(xdisplay, daemon);
                         XSync(xdisplay, False);
                       }),
              0);
  }
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Gdk-"), std::string::npos) << err;
}

// A daemon ends its display mode by destroying its window, with ours in
// it, from its own connection, and then sends the signal: the saver's
// requests on the vanished windows fail before it has seen either, and it
// must still stop its update and delete the unfinished target, and live
// on.
TEST_F(SaverDlgTest, ADaemonsWindowGoneBeforeTheSaverSeesItStillEndsCleanly) {
  Display* daemon_display = XOpenDisplay(nullptr);
  ASSERT_NE(daemon_display, nullptr);
  std::string id;
  const Window daemon = MapDaemonWindow(daemon_display, MonitorArea(), &id);
  ScopedEnv env("XSCREENSAVER_WINDOW", id.c_str());
  WriteSet(0, {SolidPage("#ff0000")});
  Start();
  server_.Serve("feed.test", "/rss.html",
                {.body = std::string(4096, ' '), .stall_after = 100});
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  const int result = RunModal(dlg, [&] {
    ASSERT_TRUE(WaitUntil(
        [&] { return std::filesystem::exists(DataDir(1) + "/index.xml"); },
        3000));
    XDestroyWindow(daemon_display, daemon);
    XSync(daemon_display, False);
    // Ended before the destruction has reached the saver's connection:
    // hiding its window is then a request on a window that is gone.
    dlg.EndDialog(0);
  });
  XCloseDisplay(daemon_display);
  // The errors come back now; none may end the process.
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(std::filesystem::exists(DataDir(1)));
  EXPECT_EQ(ReadFileOrDie(DataDir(0) + "/0.html"), SolidPage("#ff0000"));
}

// Samples the screen at `point` every 20 ms and notes every colour it
// shows there, as "#rrggbb".
class ColourWatch {
 public:
  explicit ColourWatch(GdkPoint point) : point_(point) {
    source_ = g_timeout_add(20, Sample, this);
  }
  ~ColourWatch() { g_source_remove(source_); }
  const std::set<std::string>& seen() const { return seen_; }

 private:
  static gboolean Sample(gpointer self) {
    auto* watch = static_cast<ColourWatch*>(self);
    watch->seen_.insert(ScreenPixel(watch->point_.x, watch->point_.y));
    return G_SOURCE_CONTINUE;
  }
  GdkPoint point_;
  guint source_;
  std::set<std::string> seen_;
};

TEST_F(SaverDlgTest, APageReachesNothingButItsDataFolderAndTheProductsHosts) {
  // A service of the machine's own on another loopback port, which notes
  // whatever reaches it, and a local page outside the data folder.
  TestHttpServer service;
  const std::string local = "127.0.0.1:" + std::to_string(service.port());
  std::filesystem::create_directories(tmp_.Sub("outside"));
  const std::string secret = FileUrl(tmp_.Sub("outside/secret.html"));
  WriteFileOrDie(tmp_.Sub("outside/secret.html"), SolidPage("#ff00ff"));
  const char kFrame[] =
      "position:fixed;left:0;width:100%;height:50%;border:0;top:";
  WriteSet(0, {"<html><head><link rel=\"stylesheet\" href=\"http://" + local +
               "/style\"></head>"
               "<body style=\"margin:0;background:#204060\">"
               "<iframe src=\"" +
               secret + "\" style=\"" + kFrame +
               "0\"></iframe>"
               "<iframe src=\"http://" +
               local + "/frame\" style=\"" + kFrame +
               "50%\"></iframe>"
               "<img src=\"http://" +
               local +
               "/picture\">"
               "<script>"
               "fetch('http://" +
               local +
               "/fetch', {method: 'POST', mode: 'no-cors', body: 'x'})"
               "  .catch(() => 0);"
               "try { new WebSocket('ws://" +
               local +
               "/socket'); } catch (e) {}"
               "navigator.sendBeacon('http://" +
               local +
               "/beacon', 'x');"
               "</script>" +
               GoAway({secret, "http://remote.test/",
                       "http://" + local + "/navigation"}) +
               "</body></html>"});
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  RunModal(dlg, [&] {
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    dlg.KillTimer(IDT_SHOW);
    ColourWatch top({640, 200}), bottom({640, 800});
    dlg.session().ShowNextPage();
    EXPECT_TRUE(WaitUntil([&] { return Title(dlg) == "away 0"; }, 5000))
        << "the page left, its title " << Title(dlg);
    WaitUntil([] { return false; }, 1000);  // what comes late, if anything
    EXPECT_EQ(ShownPath(dlg), DataDir(0) + "/0.html");
    for (const ColourWatch* watch : {&top, &bottom})
      EXPECT_FALSE(watch->seen().count("#ff00ff")) << "the secret was shown";
    ExpectColours({{{640, 200}, "#204060"}, {{640, 800}, "#204060"}});
    dlg.EndDialog(0);
  });
  for (const TestRequest& r : service.Requests())
    ADD_FAILURE() << "reached the service: " << r.request_line;
  // The requests of updates, and of the waiting page, which is on show
  // until the first show step and loads its counter pictures from the
  // product's site, as at every start.
  for (const TestRequest& r : server_.Requests())
    EXPECT_TRUE(r.host == "feed.test" ||
                (r.host == kProductHost && r.target.starts_with("/counter/")))
        << r.request_line;
  EXPECT_EQ(home_.Entries(), std::vector<std::string>{});
}

TEST_F(SaverDlgTest, APageStartsNoDownloadAndKeepsNothingForTheNextRun) {
  const std::string product = std::string("http://") + kProductHost;
  server_.Serve(kProductHost, "/attachment",
                {.body = "[Desktop Entry]\nExec=evil\n",
                 .headers = {{"Content-Type", "application/x-desktop"},
                             {"Content-Disposition",
                              "attachment; filename=\"evil.desktop\""}}});
  server_.Serve(kProductHost, "/keep.html",
                {.body = Page("#000000",
                              "<script>localStorage.setItem('kept', 'yes');"
                              "document.cookie = 'script=yes; max-age=86400';"
                              "document.title = 'kept';</script>"),
                 .headers = {{"Set-Cookie", "server=yes; Max-Age=86400"}}});
  server_.Serve(kProductHost, "/look.html",
                {.body = Page("#000000",
                              "<script>document.title = 'found ' + "
                              "JSON.stringify([localStorage.getItem('kept'),"
                              " document.cookie]);</script>")});
  // The set's page tries every way there is to have something saved.
  WriteSet(0, {Page("#203040",
                    "<a id=\"save\" href=\"local.desktop\" "
                    "download=\"saved.desktop\">save</a>"
                    "<script>document.getElementById('save').click();"
                    "</script>" +
                        GoAway({"local.desktop", product + "/attachment"}))});
  WriteFileOrDie(DataDir(0) + "/local.desktop", "[Desktop Entry]\n");
  const std::set<std::string> data_before = [&] {
    std::set<std::string> names;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(MainPath()))
      names.insert(e.path().string());
    return names;
  }();
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(std::string(run) + " run");
    Start();
    CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
    RunModal(dlg, [&] {
      ASSERT_TRUE(WaitForUpdateStep(dlg));
      dlg.KillTimer(IDT_SHOW);
      if (run == std::string("first")) {
        dlg.session().ShowNextPage();
        EXPECT_TRUE(WaitUntil([&] { return Title(dlg) == "away 0"; }, 5000))
            << "the page left, its title " << Title(dlg);
        WaitUntil([] { return false; }, 1000);
        EXPECT_EQ(ShownPath(dlg), DataDir(0) + "/0.html");
        dlg.m_browser.Navigate(product + "/keep.html");
        EXPECT_TRUE(WaitUntil([&] { return Title(dlg) == "kept"; }, 5000));
      } else {
        dlg.m_browser.Navigate(product + "/look.html");
        EXPECT_TRUE(
            WaitUntil([&] { return Title(dlg).rfind("found", 0) == 0; }, 5000));
        EXPECT_EQ(Title(dlg), "found [null,\"\"]");
      }
      dlg.EndDialog(0);
    });
  }
  for (const TestRequest& r : server_.Requests()) {
    SCOPED_TRACE(r.request_line);
    EXPECT_EQ(r.Header("cookie"), "");
  }
  EXPECT_EQ(home_.Entries(), std::vector<std::string>{});
  std::set<std::string> data_after;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(MainPath()))
    data_after.insert(e.path().string());
  for (const std::string& name : data_after)
    EXPECT_TRUE(data_before.count(name) ||
                name.find("/Default") != std::string::npos ||
                name.find("update.lock") != std::string::npos)
        << "new in the data folder: " << name;
  for (const char* name : {"evil.desktop", "saved.desktop", "local.desktop"})
    EXPECT_FALSE(std::filesystem::exists(name)) << "in the working directory";
  EXPECT_TRUE(home_.TempIsEmpty());
}

TEST_F(SaverDlgTest, AHangingPageIsEndedAndTheNextShowStepsPageComes) {
  WriteSet(0, {SolidPage("#00ff00"), kHangingPage});
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  RunModal(dlg, [&] {
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    dlg.KillTimer(IDT_SHOW);
    dlg.session().ShowNextPage();
    ASSERT_TRUE(WaitUntil([&] { return Title(dlg) == "hanging"; }, 5000));
    ExpectColours({{{640, 500}, "#800000"}});
    const std::vector<pid_t> hung = WebProcesses();
    ASSERT_EQ(hung.size(), 1u);
    WaitUntil([] { return false; }, 300);  // well into its loop
    dlg.session().ShowNextPage();
    EXPECT_EQ(ShownPath(dlg), DataDir(0) + "/0.html");
    // The engine finds it unanswering after some seconds, the saver ends it
    // a little later and shows the page the show step asked for.
    std::string seen;
    EXPECT_TRUE(WaitUntil(
        [&] { return (seen = ScreenPixel(640, 500)) == "#00ff00"; }, 15000))
        << "the screen shows " << seen;
    for (pid_t pid : WebProcesses())
      EXPECT_NE(pid, hung[0]) << "the hung web process runs on";
    dlg.EndDialog(0);
  });
  EXPECT_TRUE(WaitUntil([] { return WebProcesses().empty(); }, 2000))
      << "a web process outlived the saver";
}

TEST_F(SaverDlgTest, AHostilePageNeverKeepsInputOrASignalFromEndingTheRun) {
  struct Page {
    const char* name;
    const char* page;
    std::function<bool(CSaverDlg&)> under_way;
  } pages[] = {
      {"endless script", kHangingPage,
       [](CSaverDlg& dlg) { return Title(dlg) == "hanging"; }},
      {"printing", kPrintingPage,
       [](CSaverDlg& dlg) { return Title(dlg) == "printing"; }},
      {"script dialogs", kDialogPage,
       [](CSaverDlg& dlg) {
         const std::string title = Title(dlg);
         return title.rfind("asked ", 0) == 0 && std::stoi(title.substr(6)) > 2;
       }},
      {"unknown commands", kCommandingPage,
       [](CSaverDlg&) {
         for (GtkWidget* box : MessageBoxes())
           if (gtk_widget_get_mapped(box)) return true;
         return false;
       }},
  };
  struct End {
    const char* name;
    std::function<void()> end;
  } ends[] = {
      {"pointer moved", [] { Xdotool("mousemove_relative 1 0"); }},
      {"key pressed", [] { Xdotool("key x"); }},
      {"button pressed", [] { Xdotool("click 1"); }},
      {"wheel turned", [] { Xdotool("click 4"); }},
      {"SIGTERM", [] { raise(SIGTERM); }},
  };
  for (const Page& page : pages) {
    for (const End& end : ends) {
      SCOPED_TRACE(std::string(page.name) + ", " + end.name);
      Xdotool("mousemove 600 500");
      WriteSet(0, {page.page});
      Start();
      CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
      const guint rescue = AnswerBoxesNowAndThen(5000);
      RealClock::time_point sent;
      const int result = RunModal(dlg, [&] {
        ASSERT_TRUE(WaitForUpdateStep(dlg));
        dlg.KillTimer(IDT_SHOW);
        dlg.session().ShowNextPage();
        ASSERT_TRUE(WaitUntil([&] { return page.under_way(dlg); }, 5000));
        WaitUntil([] { return false; }, 300);
        sent = RealClock::now();
        end.end();
      });
      g_source_remove(rescue);
      EXPECT_EQ(result, 0);
      EXPECT_LT(RealClock::now() - sent, std::chrono::seconds(2));
      EXPECT_TRUE(MessageBoxes().empty()) << "a box outlived the saver";
      // A killed process takes a moment to die.
      EXPECT_TRUE(WaitUntil([] { return WebProcesses().empty(); }, 2000))
          << "a web process outlived the saver";
    }
  }
}

// Where the display gives no raw key events (the poll, Wayland), a key
// ends the saver only through the browser's forwarding.
TEST_F(SaverDlgTest,
       TheBrowserHoldsTheKeyboardFocusSoAKeyReachesItsForwarding) {
  ScopedEnv poll("TALVENNA_INPUT_WATCH", "poll");
  Start();
  CSaverDlg dlg(kAppName, settings_, transfer_, folder_);
  // Every widget that a key press is given to.
  std::vector<GtkWidget*> given;
  const guint signal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue* values,
         gpointer given) -> gboolean {
        static_cast<std::vector<GtkWidget*>*>(given)->push_back(
            GTK_WIDGET(g_value_get_object(&values[0])));
        return TRUE;
      },
      &given, nullptr);
  GtkWidget* browser = nullptr;
  RealClock::time_point sent;
  const int result = RunModal(dlg, [&] {
    ASSERT_TRUE(WaitForUpdateStep(dlg));
    browser = dlg.GetDlgItem(IDC_BROWSER);
    EXPECT_TRUE(gtk_widget_is_focus(browser));
    sent = RealClock::now();
    Xdotool("key x");
  });
  g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(result, 0);
  EXPECT_LT(RealClock::now() - sent, std::chrono::seconds(1));
  EXPECT_NE(std::find(given.begin(), given.end(), browser), given.end())
      << "the key never reached the browser";
}
