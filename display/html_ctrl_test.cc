#include "display/html_ctrl.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <gdk/gdkx.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "display/test_support.h"
#include "platform/page_proxy.h"
#include "res/resources.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"

namespace {

constexpr int kBrowserId = 1000;
constexpr int kOtherId = 1001;

// Where the test window puts the placeholder, in its client area and so on
// the screen: the window sits at the screen's origin (there is no window
// manager to move it).
constexpr char kWaitingTitle[] = "Фото дня :: скринсейвер от Talvenna";

// Tests name points relative to the view and the helpers add this offset to reach the screen: view
// point (300, 200) is screen point (310, 220). The offset is not zero, so a strip of the black
// window stays visible beside the view and a page painting outside its place would show there.
constexpr int kViewX = 10, kViewY = 20, kViewW = 1000, kViewH = 700;

// A small dialog window of the kind the saver has: a black toplevel at the
// origin with a GtkFixed holding a placeholder label under kBrowserId.
class TestWnd : public CWnd {
 public:
  TestWnd() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), kViewX + kViewW + 10,
                                kViewY + kViewH + 10);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background: black; }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    GtkWidget* label = gtk_label_new("placeholder");
    gtk_widget_set_size_request(label, kViewW, kViewH);
    gtk_fixed_put(GTK_FIXED(fixed), label, kViewX, kViewY);
    items[kBrowserId] = label;
  }
  ~TestWnd() override {
    if (window) gtk_widget_destroy(window);
  }

  GtkWindow* GetWindow() const override { return GTK_WINDOW(window); }
  GtkFixed* GetClientArea() const override { return GTK_FIXED(fixed); }
  GtkWidget* GetDlgItem(int id) const override {
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
  }
  void SetDlgItem(int id, GtkWidget* widget) override {
    if (widget)
      items[id] = widget;
    else
      items.erase(id);
  }
  void OnKeyDown() override { ++key_downs; }

  void Destroy() {
    gtk_widget_destroy(window);
    window = fixed = nullptr;
    items.clear();
  }

  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  std::map<int, GtkWidget*> items;
  int key_downs = 0;
};

struct Rgb {
  int r, g, b;
};

// Allows a difference of up to 8 in each channel, to absorb small rounding in painting. A wanted
// red of 0xC0 (192) accepts 184 to 200.
bool Near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 &&
         std::abs(a.b - b.b) <= 8;
}

// Lets failure messages show a colour as hex. For channels of 0 to 255 the text takes seven
// characters and the terminator, well within the buffer.
std::ostream& operator<<(std::ostream& os, Rgb c) {
  char s[16];
  snprintf(s, sizeof s, "#%02X%02X%02X", c.r, c.g, c.b);
  return os << s;
}

// A rectangle of the real screen, as the X server shows it.
class Screenshot {
 public:
  // Copies the pixels at construction, so later changes on the screen do not show in it. x_ and y_
  // keep the origin because At takes screen coordinates, not coordinates within the picture.
  Screenshot(int x, int y, int w, int h)
      : x_(x),
        y_(y),
        pixbuf_(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y,
                                           w, h)) {}
  ~Screenshot() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  // The colour at screen point (x, y), which must lie in the rectangle.
  Rgb At(int x, int y) const {
    // Rows are a stride apart, which may be more than width times channels because of padding, and
    // a pixel may have three or four channels. In a shot taken from (10, 20), point (12, 21) is
    // one stride plus two pixels from the start.
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf_) +
                      (y - y_) * gdk_pixbuf_get_rowstride(pixbuf_) +
                      (x - x_) * gdk_pixbuf_get_n_channels(pixbuf_);
    return {p[0], p[1], p[2]};
  }
  // Whether some point of the rectangle [x0, x1) x [y0, y1) satisfies
  // `test`.
  bool Any(int x0, int y0, int x1, int y1,
           const std::function<bool(Rgb)>& test) const {
    // Stops at the first match. The bounds are screen coordinates that must lie within the shot,
    // and an empty rectangle gives false.
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (test(At(x, y))) return true;
    return false;
  }

 private:
  int x_, y_;
  GdkPixbuf* pixbuf_;
};

Rgb ScreenPixel(int x, int y) { return Screenshot(x, y, 1, 1).At(x, y); }

// Makes the folder `dir`, the user's alone, and gives its path.
std::string MadeDir(const std::string& dir) {
  // A folder that already exists is no error. The path is returned so that the call can stand
  // inside a member initialiser, as the fixture uses it.
  std::filesystem::create_directories(dir);
  // Mode 0700 is what the XDG rules ask of a runtime folder; the home and temporary folders get
  // the same.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  return dir;
}

// Runs the main loop until `done` holds or `timeout_ms` have passed;
// returns the last answer of `done`, which may take what it looks at.
bool RunUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  // The clock counts microseconds, so 10000 ms becomes 10,000,000. Widening before the
  // multiplication keeps long timeouts from overflowing an int.
  gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  // The iteration below blocks until some source is ready. This idle timer wakes it every 5 ms, so
  // that the condition and the deadline are looked at even when nothing else happens.
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool holds;
  // The condition is asked before the clock, so a timeout of 0 asks it once and runs no iteration.
  // The answer is kept rather than asked again at the end, because conditions such as those built
  // on Take consume what they read.
  while (!(holds = done()) && g_get_monotonic_time() < end)
    g_main_context_iteration(nullptr, TRUE);
  // Without this the timer would go on firing in the default main context after the wait.
  g_source_remove(tick);
  return holds;
}

// Watches the X server for the bell of any client, through XKB.
class BellWatch {
 public:
  // Opens a connection of its own, so the bell events queue here and do not mix with those GDK
  // reads. XkbOpenDisplay also fills in xkb_event_, the event code that Take compares with.
  BellWatch() {
    int major = XkbMajorVersion, minor = XkbMinorVersion, error, reason;
    display_ =
        XkbOpenDisplay(nullptr, &xkb_event_, &error, &major, &minor, &reason);
    if (display_) {
      XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask,
                      XkbBellNotifyMask);
      // Waits until the server has taken the selection; a bell rung before that would go
      // unreported.
      XSync(display_, False);
    }
  }
  ~BellWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // The bells rung since the last call, once the product's requests have
  // reached the server.
  int Take() {
    // The order matters: first the toolkit's connection is brought up to date, so that its bell
    // request has been carried out, then our own, so that the resulting event has arrived in the
    // queue. Swapped, a bell just rung could be missed.
    gdk_display_sync(gdk_display_get_default());
    XSync(display_, False);
    int n = 0;
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      // XKB events share one event code and differ in their inner type, so both have to match.
      if (e.type == xkb_event_ &&
          reinterpret_cast<XkbEvent*>(&e)->any.xkb_type == XkbBellNotify)
        ++n;
    }
    return n;
  }

 private:
  Display* display_ = nullptr;
  int xkb_event_ = 0;
};

// Watches the root window for the requests that a client sends to the
// window manager to iconify one of its windows.
class IconifyWatch {
 public:
  IconifyWatch() : display_(XOpenDisplay(nullptr)) {
    // Leaves ok() false, which the test asserts before it calls Take.
    if (!display_) return;
    change_state_ = XInternAtom(display_, "WM_CHANGE_STATE", False);
    // By the ICCCM a client asks for iconifying with a client message to the root window, sent to
    // those who select substructure events there. Selecting them is enough to see the request,
    // with no window manager running.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~IconifyWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // The windows asked to be iconified since the last call.
  std::vector<unsigned long> Take() {
    // As with the bells, the toolkit's connection is flushed first and ours second, so a request
    // already made is in the queue when it is read.
    gdk_display_sync(gdk_display_get_default());
    XSync(display_, False);
    std::vector<unsigned long> windows;
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      // The same event mask also brings maps, moves and other messages, so the message type and
      // the requested state are both checked.
      if (e.type == ClientMessage && e.xclient.message_type == change_state_ &&
          e.xclient.data.l[0] == IconicState)
        windows.push_back(e.xclient.window);
    }
    return windows;
  }

 private:
  Display* display_;
  Atom change_state_ = 0;
};

// What a test saw of an "Unexpected Command" box before answering it.
struct BoxSeen {
  bool shown = false;
  std::string title, text;
  // This and takes_focus start with values that the tests do not expect, so a box whose properties
  // were not read fails the comparison.
  GtkMessageType type = GTK_MESSAGE_OTHER;
  bool modal = false;
  GtkWindow* transient_for = nullptr;
  bool takes_focus = true;
  bool ok = false, other = false;  // an OK button; any other button
};

// Once a message box is on the screen, notes what it shows into `seen` and
// presses its OK button.
void AnswerMessageBox(BoxSeen* seen) {
  // Returns at once; the polling runs from the main loop every 20 ms and ends itself after
  // answering one box. Until then it holds the pointer, so `seen` has to outlive the wait for the
  // box.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* seen = static_cast<BoxSeen*>(data);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* box = nullptr;
        // A dialog that exists but is not mapped is passed over, so `shown` means that the box
        // really was on the screen.
        for (GList* l = windows; l; l = l->next)
          if (GTK_IS_MESSAGE_DIALOG(l->data) &&
              gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            box = GTK_WIDGET(l->data);
        // The list belongs to the caller, the windows in it do not, so the list alone is freed.
        g_list_free(windows);
        if (!box) return G_SOURCE_CONTINUE;
        seen->shown = true;
        const char* title = gtk_window_get_title(GTK_WINDOW(box));
        seen->title = title ? title : "";
        gchar* text = nullptr;
        g_object_get(box, "text", &text, "message-type", &seen->type, nullptr);
        seen->text = text ? text : "";
        g_free(text);
        seen->modal = gtk_window_get_modal(GTK_WINDOW(box));
        seen->transient_for = gtk_window_get_transient_for(GTK_WINDOW(box));
        seen->takes_focus = gtk_window_get_accept_focus(GTK_WINDOW(box));
        GtkDialog* dialog = GTK_DIALOG(box);
        // Gives null when no button has that response, which turns into false here and in the loop
        // below.
        seen->ok = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
        for (int r : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE, GTK_RESPONSE_YES,
                      GTK_RESPONSE_NO})
          if (gtk_dialog_get_widget_for_response(dialog, r)) seen->other = true;
        // Comes last, because answering makes the control close the box and its properties could
        // not be read afterwards.
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      seen);
}

// A control that records its commands instead of running them.
class RecordingCtrl : public CHtmlCtrl {
 public:
  void OnAppCmd(const std::string& command) override {
    commands.push_back(command);
  }
  std::vector<std::string> commands;
};

class HtmlCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr)
        << "the browser tests need an X display: run them under xvfb-run";
    // gtk_init_check reports a display that cannot be opened, where gtk_init would end the whole
    // test program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
        << "cannot open the display " << getenv("DISPLAY");
    // Addresses outside the machine fail at once instead of waiting for a
    // name server: every request of the pages goes to a closed port.
    UseProxy("http://127.0.0.1:9");
    // Made here and not in an initialiser, because its constructor needs GTK to be initialised
    // already.
    wnd_ = std::make_unique<TestWnd>();
  }

  // Sends the requests of the views that Create makes from now on to the
  // HTTP proxy `proxy_url`, which the view's own proxy goes on to ("" for
  // none: the view's proxy then resolves names itself).
  void UseProxy(const std::string& proxy_url) { proxy_url_ = proxy_url; }

  // Creates `ctrl` in the test window, shows the window and counts the
  // loads the view finishes.
  void Create(CHtmlCtrl& ctrl) {
    {
      // The view's proxy reads the environment once, as it is made.
      const ScopedProxyEnv proxy(proxy_url_);
      ASSERT_TRUE(ctrl.CreateFromStatic(kBrowserId, wnd_.get()));
    }
    g_signal_connect(
        ctrl.GetWebView(), "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
          if (event == WEBKIT_LOAD_FINISHED)
            ++static_cast<HtmlCtrlTest*>(self)->finished_;
        }),
        this);
    gtk_widget_show_all(wnd_->window);
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(wnd_->window); }));
  }

  // Runs `navigate` and waits until the view has finished the load it
  // started; returns the view's address then.
  std::string Load(CHtmlCtrl& ctrl, const std::function<void()>& navigate) {
    // Taken before the navigation starts, so a load that ends quickly is not missed. With 3 loads
    // finished so far, the wait ends when the count passes 3.
    int before = finished_;
    navigate();
    EXPECT_TRUE(RunUntil([&] { return finished_ > before; }))
        << "no load finished";
    // The string belongs to the view and may be null, so it is copied, with null becoming an empty
    // text.
    const char* uri = webkit_web_view_get_uri(ctrl.GetWebView());
    return uri ? uri : "";
  }

  std::string Title(CHtmlCtrl& ctrl) {
    const char* title = webkit_web_view_get_title(ctrl.GetWebView());
    return title ? title : "";
  }

  // Runs `script` in the page on show and gives its value as a string,
  // "(failed)" when it could not run.
  std::string Script(CHtmlCtrl& ctrl, const std::string& script) {
    std::optional<std::string> text;
    webkit_web_view_evaluate_javascript(
        ctrl.GetWebView(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(view), result, nullptr);
          gchar* s = value ? jsc_value_to_string(value) : g_strdup("(failed)");
          *static_cast<std::optional<std::string>*>(data) = s;
          g_free(s);
          if (value) g_object_unref(value);
        },
        &text);
    EXPECT_TRUE(RunUntil([&] { return text.has_value(); })) << script;
    return text.value_or("(failed)");
  }

  // Waits until the page's title, which comes after its load, is `title`.
  ::testing::AssertionResult ShowsTitle(CHtmlCtrl& ctrl,
                                        const std::string& title) {
    // Polls because a script may set the title well after the load has finished; on a timeout the
    // message quotes the title found instead.
    if (RunUntil([&] { return Title(ctrl) == title; }, 5000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the title is \"" << Title(ctrl) << "\", not \"" << title << "\"";
  }

  // Waits until the screen shows `colour` at view point (x, y).
  static ::testing::AssertionResult ShowsAt(int x, int y, Rgb colour) {
    // Lives outside the condition, so the last colour sampled is still there for the failure
    // message.
    Rgb seen{};
    if (RunUntil(
            [&] {
              seen = ScreenPixel(kViewX + x, kViewY + y);
              return Near(seen, colour);
            },
            5000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "view point (" << x << ", " << y << ") shows " << seen << ", not "
           << colour;
  }

  // Waits until some point of the view rectangle [x0, x1) x [y0, y1)
  // satisfies `test` on the screen; a `timeout_ms` of 0 looks once.
  static bool ShowsIn(int x0, int y0, int x1, int y1,
                      const std::function<bool(Rgb)>& test,
                      int timeout_ms = 5000) {
    // Takes a fresh shot for each try, cut to just the rectangle searched, so the bounds given to
    // Any match the shot's own. Checks that something is absent use a timeout of 0, as a wait for
    // it would have to run its full length to pass.
    return RunUntil(
        [&] {
          Screenshot shot(kViewX + x0, kViewY + y0, x1 - x0, y1 - y0);
          return shot.Any(kViewX + x0, kViewY + y0, kViewX + x1, kViewY + y1,
                          test);
        },
        timeout_ms);
  }

  // A local page with a plain background colour and `body`.
  std::string Page(const std::string& name, const std::string& colour,
                   const std::string& body = "") {
    // Writing the same name again replaces the page. The body's background spreads over the whole
    // canvas by the CSS rules, so even a page with an empty body fills the view with its colour.
    std::string path = tmp_.Sub(name);
    WriteFileOrDie(path, "<html><body style=\"margin:0;background:" + colour +
                             "\">" + body + "</body></html>");
    return path;
  }

  static std::string FileUri(const std::string& path) {
    // Needs an absolute path. Characters with a meaning in addresses are escaped: "known
    // colour.html" ends up as "known%20colour.html". The result is a fresh string that has to be
    // freed.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri;
    g_free(uri);
    return result;
  }

  // Clicks view point (x, y) with the real pointer.
  void Click(int x, int y) {
    // Sends the click through the X server, so it takes the way of a user's click. Click(500, 350)
    // moves the pointer to screen point (510, 370). The spawn blocks this thread, so the view
    // handles the click once the main loop runs again.
    std::string cmd = "xdotool mousemove " + std::to_string(kViewX + x) + " " +
                      std::to_string(kViewY + y) + " click 1";
    int status = -1;
    ASSERT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr,
                                          &status, nullptr));
    ASSERT_EQ(status, 0) << cmd;
  }

  // A page that is one big link to `href`, for the frame `target` when
  // that is not empty.
  std::string LinkPage(const std::string& name, const std::string& href,
                       const std::string& target = "") {
    // The link is a block as high as the view, so a click at the centre hits it. It has no
    // background of its own, so #203040 shows through, and tests wait for that colour before they
    // click. `href` goes into the markup unescaped.
    return Page(name, "#203040",
                "<a href=\"" + href + "\"" +
                    (target.empty() ? "" : " target=\"" + target + "\"") +
                    " style=\"display:block;height:" + std::to_string(kViewH) +
                    "px;color:#fff\">link</a>");
  }

  // Declared before the environment members, because their initialisers make folders in it, and so
  // destroyed after them.
  TempDir tmp_;
  // The toolkit and the web engine get a home of the test's own, and a
  // runtime folder, without which GLib makes one in the home's cache.
  ScopedEnv home_{"HOME", MadeDir(tmp_.Sub("home")).c_str()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", MadeDir(tmp_.Sub("runtime")).c_str()};
  // And a temporary folder of the test's own, to see what is left there.
  ScopedEnv tmpdir_{"TMPDIR", MadeDir(tmp_.Sub("tmp")).c_str()};
  std::string proxy_url_;
  // Declared after the folders and the environment, so the window is destroyed while those are
  // still in place.
  std::unique_ptr<TestWnd> wnd_;
  // Rises for the whole test and is not reset; users compare it with a value they noted earlier.
  int finished_ = 0;
};

TEST_F(HtmlCtrlTest, CreateFromStaticTakesThePlaceholdersPlaceSizeAndId) {
  GtkWidget* placeholder = wnd_->GetDlgItem(kBrowserId);
  g_object_add_weak_pointer(G_OBJECT(placeholder),
                            reinterpret_cast<gpointer*>(&placeholder));
  CHtmlCtrl ctrl;
  Create(ctrl);
  EXPECT_EQ(placeholder, nullptr) << "the placeholder is destroyed";
  GtkWidget* view = GTK_WIDGET(ctrl.GetWebView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(wnd_->GetDlgItem(kBrowserId), view);
  EXPECT_EQ(ctrl.m_pParent, wnd_.get());
  EXPECT_EQ(gtk_widget_get_parent(view), wnd_->fixed);
  EXPECT_TRUE(gtk_widget_get_visible(view));
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  EXPECT_EQ(a.x, kViewX);
  EXPECT_EQ(a.y, kViewY);
  EXPECT_EQ(a.width, kViewW);
  EXPECT_EQ(a.height, kViewH);
  EXPECT_FALSE(ctrl.CreateFromStatic(kBrowserId, wnd_.get()))
      << "a second creation changes nothing";
  EXPECT_EQ(ctrl.GetWebView(), WEBKIT_WEB_VIEW(view));
}

TEST_F(HtmlCtrlTest, CreateFromStaticFailsWithoutThePlaceholder) {
  CHtmlCtrl ctrl;
  EXPECT_FALSE(ctrl.CreateFromStatic(kOtherId, wnd_.get()));
  EXPECT_EQ(ctrl.GetWebView(), nullptr);
  EXPECT_EQ(ctrl.m_pParent, nullptr);
  EXPECT_NE(wnd_->GetDlgItem(kBrowserId), nullptr);
}

TEST_F(HtmlCtrlTest, EveryOperationIsHarmlessWithoutABrowser) {
  CHtmlCtrl ctrl;
  ctrl.SetDefaultDir(tmp_.Sub("Default"));
  ctrl.ShowDefaultPage();
  ctrl.Navigate(Page("a.html", "#102030"));
  ctrl.Navigate("app:Beep");
  // The address alone decides the cancelling, so the answer is true even though there is no window
  // to iconify.
  EXPECT_TRUE(ctrl.OnBeforeNavigate2("app:Minimise"));
  EXPECT_EQ(ctrl.GetWebView(), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.Sub("Default")));
}

TEST_F(HtmlCtrlTest, TheControlLetsGoOfTheViewWithTheParentsWindow) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  GtkWidget* view = GTK_WIDGET(ctrl.GetWebView());
  // The variable turns null once the last reference is dropped, including the one the control
  // holds itself. A control that kept its reference would leave it set.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  wnd_->Destroy();
  EXPECT_EQ(ctrl.GetWebView(), nullptr);
  EXPECT_EQ(view, nullptr) << "the view is freed";
  // From here on the calls must do nothing visible and not touch the destroyed window or view.
  ctrl.Navigate(Page("a.html", "#102030"));
  ctrl.ShowDefaultPage();
  ctrl.OnAppCmd("Beep");
  ctrl.OnAppCmd("Minimise");
}

TEST_F(HtmlCtrlTest, SetDefaultDirCreatesTheFolderWithItsParents) {
  CHtmlCtrl ctrl;
  EXPECT_EQ(ctrl.m_strDefaultDir, "");
  // Two levels are missing here, so creating just the last one would fail.
  std::string dir = tmp_.Sub("Data/Default");
  ctrl.SetDefaultDir(dir);
  EXPECT_EQ(ctrl.m_strDefaultDir, dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  ctrl.SetDefaultDir(dir);  // already there: nothing changes
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(HtmlCtrlTest, DefaultPageIsTheLocalIndexUntilItIsRemoved) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  std::string dir = tmp_.Sub("Default");
  ctrl.SetDefaultDir(dir);
  // Relies on SetDefaultDir having created the folder just before.
  WriteFileOrDie(dir + "/index.html",
                 "<html><body style=\"background:#2040A0\"></body></html>");
  EXPECT_EQ(Load(ctrl, [&] { ctrl.ShowDefaultPage(); }),
            FileUri(dir + "/index.html"));
  EXPECT_TRUE(ShowsAt(300, 300, {0x20, 0x40, 0xA0}));

  // The same control is asked again after the removal, which shows that each call of
  // ShowDefaultPage searches the folder anew and keeps no earlier answer.
  std::filesystem::remove(dir + "/index.html");
  EXPECT_EQ(Load(ctrl, [&] { ctrl.ShowDefaultPage(); }),
            CHtmlCtrl::DefaultPageUrl());
  EXPECT_TRUE(ShowsTitle(ctrl, kWaitingTitle));
}

TEST_F(HtmlCtrlTest, DefaultPageIsTheWaitingPageWithoutADefaultDir) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  EXPECT_EQ(Load(ctrl, [&] { ctrl.ShowDefaultPage(); }),
            CHtmlCtrl::DefaultPageUrl());
  EXPECT_TRUE(ShowsTitle(ctrl, kWaitingTitle));
}

TEST_F(HtmlCtrlTest, NavigateShowsALocalPageByItsPath) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  // The space in the name means that the path has to be escaped on its way to an address.
  std::string path = Page("known colour.html", "#C03010");
  EXPECT_EQ(Load(ctrl, [&] { ctrl.Navigate(path); }), FileUri(path));
  EXPECT_TRUE(ShowsAt(5, 5, {0xC0, 0x30, 0x10}));
  // Together with the point near the top left this shows that the page covers the view up to its
  // far corner, here view point (995, 695).
  EXPECT_TRUE(ShowsAt(kViewW - 5, kViewH - 5, {0xC0, 0x30, 0x10}));
  // Taken after the page is known to be painted; earlier, a black margin would prove nothing. The
  // point read is (9, 0), in the window's own margin.
  Screenshot outside(0, 0, kViewX, 1);
  EXPECT_TRUE(Near(outside.At(kViewX - 1, 0), {0, 0, 0}))
      << "the page stays inside the view";
}

TEST_F(HtmlCtrlTest, WaitingPageShowsItsBandLogoAndColoursOnScreen) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  Load(ctrl, [&] { ctrl.ShowDefaultPage(); });
  const Rgb band = {0x66, 0x99, 0x66}, background = {0xFF, 0xEF, 0xC4};
  EXPECT_TRUE(ShowsAt(5, 5, band));
  EXPECT_TRUE(ShowsAt(395, 5, band));
  EXPECT_TRUE(ShowsAt(5, kViewH - 5, background));
  EXPECT_TRUE(ShowsAt(kViewW - 5, kViewH - 5, background));
  // The logo, a blue winter sky, at the left of the band 20 px in; it is
  // decoded after the load, so it may come a little later.
  auto blue = [](Rgb c) { return c.b > c.r + 40 && c.b > c.g; };
  EXPECT_TRUE(ShowsIn(20, 0, 30, 60, blue)) << "the logo";
  // The logo is on the screen by now, so one look is enough to show that the 19 columns to its
  // left hold nothing of it.
  EXPECT_FALSE(ShowsIn(0, 0, 19, 60, blue, 0)) << "the logo's left margin";
  EXPECT_TRUE(ShowsIn(400, 0, kViewW, 60, [](Rgb c) {
    return c.r > 240 && c.g > 240 && c.b > 240;
  })) << "the site address in white";
  EXPECT_TRUE(ShowsIn(0, 100, kViewW, kViewH, [](Rgb c) {
    return c.r < 60 && c.g < 60 && c.b < 60;
  })) << "dark texts below the band";
}

TEST_F(HtmlCtrlTest, WaitingPageReadsInRussianWithTheSiteAddress) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  Load(ctrl, [&] { ctrl.ShowDefaultPage(); });
  const std::string text = Script(ctrl, "document.body.innerText");
  for (const char* part :
       {kProductHost, "Скринсейвер От Talvenna",
        "Подождите, пожалуйста, несколько секунд, идет загрузка с "
        "сервера..."}) {
    SCOPED_TRACE(part);
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

// Every text of a page lies inside the view, clear of its left and right
// edges by a hundredth of the width (at least 2 px), so that no glyph that
// reaches past its box touches them; every picture lies inside the view,
// and the page is no wider than the view. Gives the number of texts, and
// what does not fit after a colon.
constexpr char kEverythingInside[] = R"js((() => {
  const w = innerWidth, h = innerHeight, m = Math.max(2, w / 100), out = [];
  const outside = (what, r, margin) => {
    if (r.left < margin || r.top < 0 || r.right > w - margin || r.bottom > h)
      out.push(what + " at " + [r.left, r.top, r.right, r.bottom].map(Math.round));
  };
  let texts = 0;
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walk.nextNode());) {
    if (!node.data.trim()) continue;
    ++texts;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects())
      outside('"' + node.data.trim() + '"', r, m);
  }
  for (const img of document.images)
    outside(img.getAttribute("src"), img.getBoundingClientRect(), 0);
  const width = document.scrollingElement.scrollWidth;
  if (width > w) out.push("the page is " + width + " px wide");
  return texts + " texts" + (out.length ? ": " + out.join("; ") : "");
})())js";

TEST_F(HtmlCtrlTest, WaitingPageKeepsEveryTextInsideTheScreenAtEverySize) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  Load(ctrl, [&] { ctrl.ShowDefaultPage(); });
  GtkWidget* view = GTK_WIDGET(ctrl.GetWebView());
  // The preview windows of screen-saver daemons, screens of the usual
  // shapes, and every 160 px of width from 640 to 3840 at 16:9.
  std::vector<std::pair<int, int>> sizes = {
      {320, 240},   {400, 300},   {640, 480},   {800, 600},   {1024, 768},
      {1280, 1024}, {1366, 768},  {1600, 1200}, {1920, 1080}, {1920, 1200},
      {2560, 1080}, {3440, 1440}, {3840, 2160}, {1080, 1920}};
  for (int w = 640; w <= 3840; w += 160) sizes.push_back({w, w * 9 / 16});
  for (const auto& [w, h] : sizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    SCOPED_TRACE(size);
    gtk_widget_set_size_request(view, w, h);
    ASSERT_TRUE(RunUntil([&] {
      return Script(ctrl, "innerWidth + 'x' + innerHeight") == size;
    })) << "the view did not take the size";
    EXPECT_EQ(Script(ctrl, kEverythingInside), "3 texts");
  }
}

TEST_F(HtmlCtrlTest, WaitingPageIsWindows1251AndNamesOnlyTheProductsServer) {
  // Reads the page straight from the bundle, with no view involved, so its raw bytes can be
  // checked before any decoding.
  GBytes* bytes = g_resource_lookup_data(
      talvenna_res_get_resource(),
      (std::string(kResourceDir) + kWaitingPageResource).c_str(),
      G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE(bytes, nullptr);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copies the bytes, since the block they lie in is released on the next line.
  std::string page(data, size);
  g_bytes_unref(bytes);
  // This text is plain ASCII, which has the same bytes in windows-1251, so it can be searched for
  // before the conversion.
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Type\" content=\"text/html; "
                      "charset=windows-1251\">"),
            std::string::npos);
  gchar* utf8 = g_convert(page.data(), page.size(), "UTF-8", "WINDOWS-1251",
                          nullptr, nullptr, nullptr);
  ASSERT_NE(utf8, nullptr);
  std::string text = utf8;
  g_free(utf8);
  EXPECT_NE(text.find("<title>Фото дня :: скринсейвер от Talvenna</title>"),
            std::string::npos);
  // Cyrillic text in windows-1251 is not well-formed UTF-8. If the resource were saved as UTF-8
  // while still declaring the old charset, this check would notice.
  EXPECT_FALSE(g_utf8_validate(page.data(), page.size(), nullptr))
      << "the page is not UTF-8";
  std::string site = std::string("http://") + kProductHost + "/";
  int addresses = 0;
  // Steps on by one character after each hit, so every "http:" in the page is visited and compared
  // with the product's address.
  for (size_t at = text.find("http:"); at != std::string::npos;
       at = text.find("http:", at + 1)) {
    ++addresses;
    EXPECT_EQ(text.compare(at, site.size(), site), 0) << text.substr(at, 60);
  }
  EXPECT_EQ(addresses, 3) << "the link and the two counters";
}

TEST_F(HtmlCtrlTest, WaitingPageSendsNothingToAnyServerButTheProducts) {
  TestHttpServer server;
  // Replaces the closed port set in SetUp, and has to come before Create, which reads the address
  // when it makes the view.
  UseProxy(server.ProxyUrl());
  CHtmlCtrl ctrl;
  Create(ctrl);
  Load(ctrl, [&] { ctrl.ShowDefaultPage(); });
  std::vector<TestRequest> requests = server.Requests();
  EXPECT_EQ(requests.size(), 2u) << "the two counters";
  for (const TestRequest& r : requests) {
    SCOPED_TRACE(r.request_line);
    EXPECT_EQ(r.host, kProductHost);
  }
}

TEST_F(HtmlCtrlTest, BundleHoldsTheBuiltInFiles) {
  // Resource paths are case-sensitive, so the names stand in capitals exactly as they are looked
  // up.
  for (const char* name : {"INDEX.HTML", "STYLE.CSS", "LOGO.JPG",
                           "HEADBGR1.JPG", "HEADBGR2.JPG", "Z.GIF"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(kResourceDir) + name;
    gsize size = 0;
    EXPECT_TRUE(g_resource_get_info(talvenna_res_get_resource(), path.c_str(),
                                    G_RESOURCE_LOOKUP_FLAGS_NONE, &size,
                                    nullptr, nullptr));
    EXPECT_GT(size, 0u);
    // Having a size does not make a picture usable, so the picture files are decoded as well.
    if (g_str_has_suffix(name, "JPG") || g_str_has_suffix(name, "GIF")) {
      GdkPixbuf* picture = gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
      EXPECT_NE(picture, nullptr) << "a picture that decodes";
      if (picture) g_object_unref(picture);
    }
  }
}

TEST_F(HtmlCtrlTest, ResAddressesServeOnlyTheRunningExecutablesBundle) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  std::string url = CHtmlCtrl::DefaultPageUrl();
  // Cuts the page's name off the end and leaves the address of the bundle with its closing slash,
  // to which the rows add other names.
  std::string base = url.substr(0, url.size() - strlen(kWaitingPageResource));
  struct Row {
    std::string url;
    bool served;
  } rows[] = {
      {base + "INDEX.HTML", true},
      {base + "STYLE.CSS", true},
      {base + "NOSUCH.HTML", false},
      {"res:///usr/bin/other/INDEX.HTML", false},
      {base + "../INDEX.HTML", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    bool failed = false;
    // Connected anew for each row, because it points to that row's `failed`, and disconnected
    // before the variable goes out of scope.
    gulong h =
        g_signal_connect(ctrl.GetWebView(), "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*,
                                        GError*, gpointer failed) -> gboolean {
                           *static_cast<bool*>(failed) = true;
                           return TRUE;  // no error page, no second load
                         }),
                         &failed);
    // Returns for refused addresses as well, since the finished event follows a failure; by then
    // `failed` has been set.
    Load(ctrl, [&] { ctrl.Navigate(row.url); });
    g_signal_handler_disconnect(ctrl.GetWebView(), h);
    EXPECT_EQ(!failed, row.served);
  }
}

TEST_F(HtmlCtrlTest, OnBeforeNavigate2CancelsCommandLinksOfAnyCase) {
  struct Row {
    const char* url;
    bool cancel;
    const char* command;  // null: none
  } rows[] = {
      {"app:Beep", true, "Beep"},
      {"APP:Beep", true, "Beep"},
      {"aPp:Minimise", true, "Minimise"},
      {"app:beep", true, "beep"},
      {"app:", true, ""},
      {"app:a:b c", true, "a:b c"},
      {"app", false, nullptr},
      {"apps:Beep", false, nullptr},
      {"http://www.talvenna.example/app:Beep", false, nullptr},
      {"file:///tmp/app:Beep", false, nullptr},
      {"", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    RecordingCtrl ctrl;
    EXPECT_EQ(ctrl.OnBeforeNavigate2(row.url), row.cancel);
    if (row.command) {
      EXPECT_EQ(ctrl.commands, std::vector<std::string>{row.command});
    } else {
      EXPECT_TRUE(ctrl.commands.empty());
    }
  }
}

TEST_F(HtmlCtrlTest, BeepSoundsTheBellOnce) {
  BellWatch bells;
  ASSERT_TRUE(bells.ok()) << "no XKB on the display";
  CHtmlCtrl ctrl;
  Create(ctrl);
  // Empties the queue, so bells from before the command are not counted.
  bells.Take();
  ctrl.OnAppCmd("Beep");
  // Take consumes what it reports, so the count must be exactly 1 in a single call; two bells
  // found together would give 2 and not match.
  EXPECT_TRUE(RunUntil([&] { return bells.Take() == 1; }, 2000));
}

TEST_F(HtmlCtrlTest, MinimiseIconifiesTheParentsWindow) {
  IconifyWatch iconify;
  ASSERT_TRUE(iconify.ok());
  CHtmlCtrl ctrl;
  Create(ctrl);
  iconify.Take();
  ctrl.OnAppCmd("Minimise");
  unsigned long xid =
      gdk_x11_window_get_xid(gtk_widget_get_window(wnd_->window));
  std::vector<unsigned long> seen;
  EXPECT_TRUE(RunUntil(
      [&] {
        for (unsigned long w : iconify.Take()) seen.push_back(w);
        return !seen.empty();
      },
      2000));
  EXPECT_EQ(seen, std::vector<unsigned long>{xid});
}

TEST_F(HtmlCtrlTest, OtherCommandsShowTheUnexpectedCommandBox) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  // These differ from the known commands just in case or in a trailing space, or are empty, which
  // shows that commands are compared exactly.
  for (const char* command : {"beep", "", "minimise", "Beep "}) {
    SCOPED_TRACE(std::string("\"") + command + "\"");
    BoxSeen seen;
    // Set up before the command, as the box is answered from the main loop during the wait below.
    AnswerMessageBox(&seen);
    ctrl.OnAppCmd(command);  // returns at once: nothing waits for the box
    // No main loop has run since the command, so the answerer cannot have seen the box yet. If the
    // call ran a loop of its own until the box was answered, this would already be true.
    EXPECT_FALSE(seen.shown);
    EXPECT_TRUE(RunUntil([&] { return seen.shown; }, 5000));
    EXPECT_EQ(seen.title, "Unexpected Command");
    EXPECT_EQ(seen.text, command);
    EXPECT_EQ(seen.type, GTK_MESSAGE_QUESTION);
    EXPECT_FALSE(seen.modal);
    EXPECT_FALSE(seen.takes_focus);
    EXPECT_EQ(seen.transient_for, wnd_->GetWindow());
    EXPECT_TRUE(seen.ok);
    EXPECT_FALSE(seen.other);
    EXPECT_TRUE(MessageBoxes().empty()) << "the answered box is gone";
  }
}

TEST_F(HtmlCtrlTest, TheBoxIsOneAtATimeAndGoesWithTheParentsWindow) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  guint rescue = AnswerBoxesNowAndThen(3000);
  auto shown_texts = [] {
    std::vector<std::string> texts;
    for (GtkWidget* box : MessageBoxes()) {
      gchar* text = nullptr;
      g_object_get(box, "text", &text, nullptr);
      if (gtk_widget_get_mapped(box)) texts.push_back(text ? text : "");
      g_free(text);
    }
    return texts;
  };
  struct Row {
    const char* name;
    std::function<void()> end;
  } rows[] = {
      {"parent hidden", [&] { gtk_widget_hide(wnd_->window); }},
      {"parent destroyed", [&] { wnd_->Destroy(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gint64 start = g_get_monotonic_time();
    ctrl.OnAppCmd("first");
    ctrl.OnAppCmd("second");
    EXPECT_LT(g_get_monotonic_time() - start, 1000000) << "the calls waited";
    EXPECT_TRUE(RunUntil([&] { return !shown_texts().empty(); }, 5000));
    EXPECT_EQ(shown_texts(), std::vector<std::string>{"second"});
    row.end();
    EXPECT_TRUE(MessageBoxes().empty());
  }
  g_source_remove(rescue);
}

// A command while the control has no view still opens the box, and the box
// goes with the control: its end must not reach a control that is gone.
TEST_F(HtmlCtrlTest, ABoxOpenedWithoutAViewGoesWithTheControl) {
  {
    CHtmlCtrl ctrl;
    ctrl.OnAppCmd("no view yet");
    EXPECT_EQ(MessageBoxes().size(), 1u);
  }
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(HtmlCtrlTest, CommandLinksRunTheirCommandAndThePageStays) {
  BellWatch bells;
  ASSERT_TRUE(bells.ok());
  CHtmlCtrl ctrl;
  Create(ctrl);
  struct Row {
    const char* href;
    const char* target;
    int beeps;
    const char* box_text;  // null: no box
  } rows[] = {
      {"app:Beep", "", 1, nullptr},
      {"APP:Beep", "", 1, nullptr},
      {"app:Beep", "_blank", 1, nullptr},
      {"app:beep", "", 0, "beep"},
      {"app:", "", 0, ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.href) + " target " + row.target);
    // The counter gives each row a page of its own, so a view left on an earlier row's page could
    // not pass the address check.
    std::string page =
        LinkPage("link" + std::to_string(n++) + ".html", row.href, row.target);
    std::string uri = Load(ctrl, [&] { ctrl.Navigate(page); });
    // A click sent before the link is painted could miss it, so the page's colour is awaited
    // first.
    ASSERT_TRUE(ShowsAt(kViewW - 5, kViewH - 5, {0x20, 0x30, 0x40}));
    bells.Take();
    BoxSeen seen;
    if (row.box_text) AnswerMessageBox(&seen);
    // Noted after the page's own load, so a change means that the click started another one.
    int finished = finished_;
    Click(kViewW / 2, kViewH / 2);
    if (row.box_text) {
      EXPECT_TRUE(RunUntil([&] { return seen.shown; }, 5000));
      EXPECT_EQ(seen.text, row.box_text);
    } else {
      EXPECT_TRUE(RunUntil([&] { return bells.Take() == row.beeps; }, 5000));
    }
    RunUntil([] { return false; }, 200);  // what would follow, if anything
    // The expected bell was consumed by the wait above, so any bell found here is one too many.
    // For the rows with a box it shows that none rang at all.
    EXPECT_EQ(bells.Take(), 0);
    EXPECT_EQ(webkit_web_view_get_uri(ctrl.GetWebView()), uri);
    EXPECT_EQ(finished_, finished) << "no load started";
  }
}

TEST_F(HtmlCtrlTest, NavigateToACommandAddressRunsItWithoutLeavingThePage) {
  RecordingCtrl ctrl;
  Create(ctrl);
  std::string page = Page("a.html", "#102030");
  std::string uri = Load(ctrl, [&] { ctrl.Navigate(page); });
  ctrl.Navigate("app:Minimise");
  EXPECT_TRUE(RunUntil([&] { return !ctrl.commands.empty(); }, 2000));
  EXPECT_EQ(ctrl.commands, std::vector<std::string>{"Minimise"});
  EXPECT_EQ(webkit_web_view_get_uri(ctrl.GetWebView()), uri);
}

TEST_F(HtmlCtrlTest, AnOrdinaryLinkIsFollowed) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  std::string target = Page("target.html", "#30A050");
  std::string page = LinkPage("link.html", FileUri(target));
  Load(ctrl, [&] { ctrl.Navigate(page); });
  ASSERT_TRUE(ShowsAt(kViewW - 5, kViewH - 5, {0x20, 0x30, 0x40}));
  // Load takes the click as its navigation, so the count is noted before the click and the new
  // address is read after the target has finished.
  EXPECT_EQ(Load(ctrl, [&] { Click(kViewW / 2, kViewH / 2); }),
            FileUri(target));
  EXPECT_TRUE(ShowsAt(kViewW - 5, kViewH - 5, {0x30, 0xA0, 0x50}));
}

TEST_F(HtmlCtrlTest, ALinkForANewWindowOpensInTheSameView) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  std::string target = Page("target.html", "#30A050");
  std::string page = LinkPage("link.html", "target.html", "_blank");
  Load(ctrl, [&] { ctrl.Navigate(page); });
  ASSERT_TRUE(ShowsAt(kViewW - 5, kViewH - 5, {0x20, 0x30, 0x40}));
  EXPECT_EQ(Load(ctrl, [&] { Click(kViewW / 2, kViewH / 2); }),
            FileUri(target));
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next)
    if (GTK_WIDGET(l->data) != wnd_->window) {
      EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(l->data)))
          << "a window opened";
    }
  g_list_free(windows);
}

TEST_F(HtmlCtrlTest, AKeyPressInTheViewGoesToTheParent) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  Load(ctrl, [&] { ctrl.Navigate(Page("a.html", "#102030")); });
  gtk_widget_grab_focus(GTK_WIDGET(ctrl.GetWebView()));
  std::string xid = std::to_string(
      gdk_x11_window_get_xid(gtk_widget_get_window(wnd_->window)));
  std::string cmd = "xdotool windowfocus --sync " + xid + " key a";
  int status = -1;
  ASSERT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, &status,
                                        nullptr));
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(RunUntil([&] { return wnd_->key_downs > 0; }, 5000));
  RunUntil([] { return false; }, 100);
  EXPECT_EQ(wnd_->key_downs, 1);
}

TEST_F(HtmlCtrlTest, AScriptInALocalPageCannotReadLocalFiles) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  std::filesystem::create_directory(tmp_.Sub("other"));
  WriteFileOrDie(tmp_.Sub("secret.txt"), "SECRET-BESIDE");
  WriteFileOrDie(tmp_.Sub("other/secret.txt"), "SECRET-ELSEWHERE");
  // One file lies beside the page and one in another folder, so neither nearness nor a shared
  // folder may make a difference.
  for (const char* target : {"secret.txt", "other/secret.txt"}) {
    SCOPED_TRACE(target);
    std::string url = FileUri(tmp_.Sub(target));
    // Tries an asynchronous fetch first and a synchronous XMLHttpRequest after it. Both turn an
    // error into the word "blocked", so the title is set to "done ..." in either case and the wait
    // does not depend on the outcome.
    std::string script =
        "<script>"
        "function viaXhr(u) {"
        "  try { var x = new XMLHttpRequest(); x.open('GET', u, false);"
        "        x.send(); return 'xhr:' + x.responseText; }"
        "  catch (e) { return 'xhr:blocked'; } }"
        "fetch('" +
        url +
        "').then(r => r.text())"
        "  .then(t => 'fetch:' + t, e => 'fetch:blocked')"
        "  .then(f => { document.title = 'done ' + f + ' ' + viaXhr('" +
        url +
        "'); });"
        "</script>";
    Load(ctrl, [&] { ctrl.Navigate(Page("reader.html", "#102030", script)); });
    // Finding "done" at position 0 means that both attempts have ended; testing for the missing
    // text before that would pass without proving anything.
    ASSERT_TRUE(RunUntil([&] { return Title(ctrl).rfind("done", 0) == 0; }));
    EXPECT_EQ(Title(ctrl).find("SECRET"), std::string::npos) << Title(ctrl);
  }
}

// Writes a small picture, a PNG, to `path`.
void WritePicture(const std::string& path) {
  // Four by four pixels without an alpha channel, so the last byte of the fill value has no
  // effect.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(picture, 0x3070b0ff);
  ASSERT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(picture);
}

// A page that tries to load each of `sources` as a picture and then puts
// what became of each, "loaded" or "refused", into its title.
std::string ProbePage(const std::vector<std::string>& sources) {
  // Builds a script list such as 'a.png', 'b.png'. The names are not escaped, so they must hold no
  // apostrophe or backslash.
  std::string list;
  for (const std::string& source : sources)
    list += (list.empty() ? "'" : ", '") + source + "'";
  // Both outcomes resolve the promise, so one refused picture does not end the others. Promise.all
  // keeps the order of the list, so the words in the title match the sources by position,
  // whichever finishes first.
  return "<html><head><meta charset=\"utf-8\"></head><body><script>"
         "function probe(src) { return new Promise(done => {"
         "  var i = new Image(); i.onload = () => done('loaded');"
         "  i.onerror = () => done('refused'); i.src = src; }); }"
         "Promise.all([" +
         list +
         "].map(probe))"
         "  .then(seen => { document.title = seen.join(' '); });"
         "</script></body></html>";
}

TEST_F(HtmlCtrlTest, APageLoadsOnlyTheFilesOfTheFolderItIsConfinedTo) {
  // A folder whose name holds what addresses and regular expressions give
  // a meaning to, and bytes that an address writes as escapes.
  const std::string folder = tmp_.Sub("Data a.b+c(d)[e]^f|g$h Данные");
  const std::string inside = folder + "/1/inside.png";
  const std::string outside = tmp_.Sub("outside.png");
  std::filesystem::create_directories(folder + "/1");
  WritePicture(inside);
  WritePicture(outside);
  CHtmlCtrl ctrl;
  // Given before the view exists, so the view's first rules are already made for this folder.
  ctrl.ConfinePagesTo(folder);
  Create(ctrl);
  // Each picture as a page may name it: relative, by its absolute path (as
  // the localizer writes local copies into pages) and by its address.
  const std::string page = folder + "/1/page.html";
  // The first three name the same picture inside the folder, the next two the one outside it and
  // the last a network address, in the order in which the title reports them.
  WriteFileOrDie(page,
                 ProbePage({"inside.png", inside, FileUrl(inside), outside,
                            FileUrl(outside), "http://127.0.0.1:9/x.png"}));
  EXPECT_EQ(Load(ctrl, [&] { ctrl.Navigate(page); }), FileUrl(page));
  EXPECT_TRUE(ShowsTitle(ctrl, "loaded loaded loaded refused refused refused"));

  // The host's own page outside the folder is shown; what it loads is
  // confined all the same, and so is where it goes.
  const std::string host_page = tmp_.Sub("host.html");
  // The relative name resolves beside this page, outside the folder, and is refused; the absolute
  // one lies inside and loads. The page's own place thus gives it no further rights.
  WriteFileOrDie(host_page, ProbePage({"outside.png", inside}));
  EXPECT_EQ(Load(ctrl, [&] { ctrl.Navigate(host_page); }), FileUrl(host_page));
  EXPECT_TRUE(ShowsTitle(ctrl, "refused loaded"));
  const std::string other = Page("other.html", "#102030");
  // Has the page itself try to leave for another local file. No callback is given, because the
  // address checked below tells the outcome.
  webkit_web_view_evaluate_javascript(
      ctrl.GetWebView(), ("location = '" + FileUrl(other) + "'").c_str(), -1,
      nullptr, nullptr, nullptr, nullptr, nullptr);
  // A refused navigation gives no load event to wait for, so the test allows half a second for a
  // wrong one to happen.
  RunUntil([] { return false; }, 500);
  EXPECT_EQ(webkit_web_view_get_uri(ctrl.GetWebView()), FileUrl(host_page));
  // The compiled rules leave nothing in the temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.Sub("tmp")));
}

// The page proxy's name lookups for the next test: the product's names as
// a table, and every connection, wherever it was meant to go, made to
// `port` on 127.0.0.1, so that what the rule let through shows there and
// nothing leaves the machine. "www" stands at a public address.
PageProxyLookup LookupTable(uint16_t port) {
  static const std::map<std::string, std::string> kNames = {
      {"www.talvenna.example", "203.0.113.7"},
      {"lo.talvenna.example", "127.0.0.1"},
      {"lan.talvenna.example", "10.9.8.7"},
  };
  return {.resolve =
              [](const std::string& host, uint16_t to) {
                std::vector<sockaddr_storage> found;
                const auto it = kNames.find(host);
                if (it == kNames.end()) return found;
                sockaddr_storage address = {};
                auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
                v4->sin_family = AF_INET;
                v4->sin_port = htons(to);
                inet_pton(AF_INET, it->second.c_str(), &v4->sin_addr);
                found.push_back(address);
                return found;
              },
          .connect =
              [port](const sockaddr_storage&) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in loopback = {};
                loopback.sin_family = AF_INET;
                loopback.sin_port = htons(port);
                loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(fd, reinterpret_cast<sockaddr*>(&loopback),
                            sizeof loopback) != 0) {
                  close(fd);
                  return -1;
                }
                return fd;
              }};
}

// A product name that resolves to this machine or into a private network,
// and a product host on another port, are out of reach of every kind of
// load and of a navigation, while the product's public host is reached.
TEST_F(HtmlCtrlTest, AProductNameReachesNothingLocalOrPrivateNorAnotherPort) {
  TestHttpServer server;  // the origin server behind every name
  SetPageProxyLookup(LookupTable(server.port()));
  UseProxy("");
  CHtmlCtrl ctrl;
  Create(ctrl);
  for (const std::string origin :
       {"http://lo.talvenna.example", "http://lan.talvenna.example",
        "http://www.talvenna.example:8080"}) {
    SCOPED_TRACE(origin);
    server.Serve("www.talvenna.example", "/public.png",
                 {.body = "png", .headers = {{"Content-Type", "image/png"}}});
    const std::string page =
        Page("reach.html", "#203040",
             "<img src=\"http://www.talvenna.example/public.png\">"
             "<img src=\"" +
                 origin +
                 "/image\">"
                 "<iframe src=\"" +
                 origin +
                 "/frame\"></iframe>"
                 "<script>"
                 "fetch('" +
                 origin +
                 "/fetch', {mode: 'no-cors'}).catch(() => 0);"
                 "const x = new XMLHttpRequest();"
                 "x.open('GET', '" +
                 origin +
                 "/xhr'); x.send();"
                 "navigator.sendBeacon('" +
                 origin +
                 "/beacon', 'x');"
                 "new EventSource('" +
                 origin +
                 "/events');"
                 "setTimeout(() => { location = '" +
                 origin +
                 "/navigation'; }, 300);"
                 "</script>");
    Load(ctrl, [&] { ctrl.Navigate(page); });
    EXPECT_TRUE(RunUntil(
        [&] {
          for (const TestRequest& r : server.Requests())
            if (r.target == "/public.png") return true;
          return false;
        },
        5000))
        << "the public host was not reached";
    RunUntil([] { return false; }, 1500);  // what comes late, if anything
    for (const TestRequest& r : server.Requests())
      if (r.target != "/public.png")
        ADD_FAILURE() << "reached: " << r.request_line;
    server.Serve("www.talvenna.example", "/public.png", {.status = 404});
  }
  SetPageProxyLookup({});
}

TEST_F(HtmlCtrlTest, AfterTheWebProcessIsKilledTheNextPageIsShown) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  int terminated = 0;
  g_signal_connect(
      ctrl.GetWebView(), "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                     gpointer n) { ++*static_cast<int*>(n); }),
      &terminated);
  Load(ctrl, [&] {
    ctrl.Navigate(Page("red.html", "#C03010", "<title>red</title>"));
  });
  ASSERT_TRUE(ShowsAt(300, 200, {0xC0, 0x30, 0x10}));
  auto kill_web_processes = [] {
    std::vector<pid_t> pids = WebProcesses();
    for (pid_t pid : pids) kill(pid, SIGKILL);
    return !pids.empty();
  };
  ASSERT_TRUE(kill_web_processes()) << "no web process found";
  // Noted before the main loop runs again, so neither the death nor the reload that answers it can
  // have been handled yet.
  int finished = finished_;
  ASSERT_TRUE(RunUntil([&] { return terminated == 1; }));
  EXPECT_TRUE(RunUntil([&] { return finished_ > finished; }))
      << "the page on show is loaded again";
  // The title comes from the reloaded page itself, which shows that a new web process is running
  // and not just that an event was sent.
  EXPECT_TRUE(ShowsTitle(ctrl, "red"));

  // A second death of the same page is not answered by another reload, so
  // a page that kills its web process cannot keep the view busy.
  ASSERT_TRUE(kill_web_processes());
  finished = finished_;
  ASSERT_TRUE(RunUntil([&] { return terminated == 2; }));
  // There should be no event this time, so a fixed wait gives an unwanted reload the chance to
  // show up in the count.
  RunUntil([] { return false; }, 300);
  EXPECT_EQ(finished_, finished);

  // A new Navigate ends the state in which the page is left alone, so this page must load and
  // paint as usual.
  std::string blue = Page("blue.html", "#1030C0");
  EXPECT_EQ(Load(ctrl, [&] { ctrl.Navigate(blue); }), FileUri(blue));
  EXPECT_TRUE(ShowsAt(300, 200, {0x10, 0x30, 0xC0}));
}

// Samples one screen point every few milliseconds and notes whether it
// was ever light, as a blank white frame would be.
class FlashWatch {
 public:
  FlashWatch(int x, int y) : x_(x), y_(y) {
    // The timer runs from the main loop, so samples are taken just while a test is waiting in
    // RunUntil or a helper built on it.
    timer_ = g_timeout_add(3, Sample, this);
  }
  // The timer holds a pointer to this object, so it has to go first.
  ~FlashWatch() { g_source_remove(timer_); }
  bool SawLight() const { return light_; }
  int Samples() const { return samples_; }

 private:
  static gboolean Sample(gpointer self) {
    auto* w = static_cast<FlashWatch*>(self);
    Rgb c = ScreenPixel(w->x_, w->y_);
    ++w->samples_;
    // All three channels must exceed 200, so a strong single colour such as pure red is not taken
    // for a white frame.
    if (c.r > 200 && c.g > 200 && c.b > 200) w->light_ = true;
    return G_SOURCE_CONTINUE;
  }
  int x_, y_;
  guint timer_;
  bool light_ = false;
  int samples_ = 0;
};

TEST_F(HtmlCtrlTest, NoWhiteFrameAtStartOrBetweenPages) {
  CHtmlCtrl ctrl;
  ASSERT_TRUE(ctrl.CreateFromStatic(kBrowserId, wnd_.get()));
  FlashWatch flash(kViewX + 300, kViewY + 200);
  gtk_widget_show_all(wnd_->window);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(wnd_->window); }));
  RunUntil([] { return false; }, 300);
  EXPECT_TRUE(Near(ScreenPixel(kViewX + 300, kViewY + 200), {0, 0, 0}))
      << "an empty view is black";
  for (const char* colour : {"#802020", "#208020", "#202080"}) {
    SCOPED_TRACE(colour);
    ctrl.Navigate(Page(std::string(colour + 1) + ".html", colour));
    int r = 0, g = 0, b = 0;
    sscanf(colour, "#%02x%02x%02x", &r, &g, &b);
    EXPECT_TRUE(ShowsAt(300, 200, {r, g, b}));
  }
  // Where a page paints no background of its own, the view's shows.
  ctrl.Navigate(Page("plain.html", "transparent", "<p>text</p>"));
  EXPECT_TRUE(ShowsAt(300, 200, {0, 0, 0}));
  EXPECT_GT(flash.Samples(), 20);
  EXPECT_FALSE(flash.SawLight());
}

}  // namespace
