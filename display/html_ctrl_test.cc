#include "display/html_ctrl.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/saver_app.h"
#include "res/resources.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"

namespace {

constexpr int IDC_BROWSER = 1000;
constexpr int IDC_OTHER = 1001;

// Where the test window puts the placeholder, in its client area and so on
// the screen: the window sits at the screen's origin (there is no window
// manager to move it).
constexpr int kViewX = 10, kViewY = 20, kViewW = 600, kViewH = 440;

// A small dialog window of the kind the saver has: a black toplevel at the
// origin with a GtkFixed holding a placeholder label under IDC_BROWSER.
class TestWnd : public CWnd {
 public:
  TestWnd() {
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(m_pWindow), FALSE);
    gtk_window_move(GTK_WINDOW(m_pWindow), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(m_pWindow), 640, 480);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background: black; }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_pWindow),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    m_pFixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(m_pWindow), m_pFixed);
    GtkWidget* label = gtk_label_new("placeholder");
    gtk_widget_set_size_request(label, kViewW, kViewH);
    gtk_fixed_put(GTK_FIXED(m_pFixed), label, kViewX, kViewY);
    m_mapItems[IDC_BROWSER] = label;
  }
  ~TestWnd() override {
    if (m_pWindow) gtk_widget_destroy(m_pWindow);
  }

  GtkWindow* GetWindow() const override { return GTK_WINDOW(m_pWindow); }
  GtkFixed* GetClientArea() const override { return GTK_FIXED(m_pFixed); }
  GtkWidget* GetDlgItem(int nId) const override {
    auto it = m_mapItems.find(nId);
    return it == m_mapItems.end() ? nullptr : it->second;
  }
  void SetDlgItem(int nId, GtkWidget* pWidget) override {
    if (pWidget)
      m_mapItems[nId] = pWidget;
    else
      m_mapItems.erase(nId);
  }
  void OnKeyDown() override { ++m_nKeyDowns; }

  void Destroy() {
    gtk_widget_destroy(m_pWindow);
    m_pWindow = nullptr;
  }

  GtkWidget* m_pWindow = nullptr;
  GtkWidget* m_pFixed = nullptr;
  std::map<int, GtkWidget*> m_mapItems;
  int m_nKeyDowns = 0;
};

struct Rgb {
  int r, g, b;
};

bool Near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 &&
         std::abs(a.b - b.b) <= 8;
}

std::ostream& operator<<(std::ostream& os, Rgb c) {
  char s[16];
  snprintf(s, sizeof s, "#%02X%02X%02X", c.r, c.g, c.b);
  return os << s;
}

// A rectangle of the real screen, as the X server shows it.
class Screenshot {
 public:
  Screenshot(int x, int y, int w, int h)
      : m_x(x),
        m_y(y),
        m_pPixbuf(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x,
                                             y, w, h)) {}
  ~Screenshot() {
    if (m_pPixbuf) g_object_unref(m_pPixbuf);
  }
  // The colour at screen point (x, y), which must lie in the rectangle.
  Rgb At(int x, int y) const {
    const guchar* p = gdk_pixbuf_read_pixels(m_pPixbuf) +
                      (y - m_y) * gdk_pixbuf_get_rowstride(m_pPixbuf) +
                      (x - m_x) * gdk_pixbuf_get_n_channels(m_pPixbuf);
    return {p[0], p[1], p[2]};
  }
  // Whether some point of the rectangle [x0, x1) x [y0, y1) satisfies
  // `test`.
  bool Any(int x0, int y0, int x1, int y1,
           const std::function<bool(Rgb)>& test) const {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (test(At(x, y))) return true;
    return false;
  }

 private:
  int m_x, m_y;
  GdkPixbuf* m_pPixbuf;
};

Rgb ScreenPixel(int x, int y) { return Screenshot(x, y, 1, 1).At(x, y); }

// Runs the main loop until `done` holds or `timeoutMs` have passed;
// returns whether it holds.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < end)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// Watches the X server for the bell of any client, through XKB.
class BellWatch {
 public:
  BellWatch() {
    int major = XkbMajorVersion, minor = XkbMinorVersion, error, reason;
    m_pDisplay =
        XkbOpenDisplay(nullptr, &m_nXkbEvent, &error, &major, &minor, &reason);
    if (m_pDisplay) {
      XkbSelectEvents(m_pDisplay, XkbUseCoreKbd, XkbBellNotifyMask,
                      XkbBellNotifyMask);
      XSync(m_pDisplay, False);
    }
  }
  ~BellWatch() {
    if (m_pDisplay) XCloseDisplay(m_pDisplay);
  }
  bool ok() const { return m_pDisplay != nullptr; }
  // The bells rung since the last call, once the product's requests have
  // reached the server.
  int Take() {
    gdk_display_sync(gdk_display_get_default());
    XSync(m_pDisplay, False);
    int n = 0;
    while (XPending(m_pDisplay)) {
      XEvent e;
      XNextEvent(m_pDisplay, &e);
      if (e.type == m_nXkbEvent &&
          reinterpret_cast<XkbEvent*>(&e)->any.xkb_type == XkbBellNotify)
        ++n;
    }
    return n;
  }

 private:
  Display* m_pDisplay = nullptr;
  int m_nXkbEvent = 0;
};

// Watches the root window for the requests that a client sends to the
// window manager to iconify one of its windows.
class IconifyWatch {
 public:
  IconifyWatch() : m_pDisplay(XOpenDisplay(nullptr)) {
    if (!m_pDisplay) return;
    m_aChangeState = XInternAtom(m_pDisplay, "WM_CHANGE_STATE", False);
    XSelectInput(m_pDisplay, DefaultRootWindow(m_pDisplay),
                 SubstructureNotifyMask);
    XSync(m_pDisplay, False);
  }
  ~IconifyWatch() {
    if (m_pDisplay) XCloseDisplay(m_pDisplay);
  }
  bool ok() const { return m_pDisplay != nullptr; }
  // The windows asked to be iconified since the last call.
  std::vector<unsigned long> Take() {
    gdk_display_sync(gdk_display_get_default());
    XSync(m_pDisplay, False);
    std::vector<unsigned long> windows;
    while (XPending(m_pDisplay)) {
      XEvent e;
      XNextEvent(m_pDisplay, &e);
      if (e.type == ClientMessage && e.xclient.message_type == m_aChangeState &&
          e.xclient.data.l[0] == IconicState)
        windows.push_back(e.xclient.window);
    }
    return windows;
  }

 private:
  Display* m_pDisplay;
  Atom m_aChangeState = 0;
};

// What a test saw of an "Unexpected Command" box before answering it.
struct BoxSeen {
  bool bSeen = false;
  std::string title, text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  bool bModal = false;
  GtkWindow* pTransientFor = nullptr;
  bool bOk = false, bOther = false;  // an OK button; any other button
};

// Once a message box is on the screen, notes what it shows into `seen` and
// presses its OK button.
void AnswerMessageBox(BoxSeen* seen) {
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* seen = static_cast<BoxSeen*>(data);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* box = nullptr;
        for (GList* l = windows; l; l = l->next)
          if (GTK_IS_MESSAGE_DIALOG(l->data) &&
              gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            box = GTK_WIDGET(l->data);
        g_list_free(windows);
        if (!box) return G_SOURCE_CONTINUE;
        seen->bSeen = true;
        const char* title = gtk_window_get_title(GTK_WINDOW(box));
        seen->title = title ? title : "";
        gchar* text = nullptr;
        g_object_get(box, "text", &text, "message-type", &seen->type, nullptr);
        seen->text = text ? text : "";
        g_free(text);
        seen->bModal = gtk_window_get_modal(GTK_WINDOW(box));
        seen->pTransientFor = gtk_window_get_transient_for(GTK_WINDOW(box));
        GtkDialog* dialog = GTK_DIALOG(box);
        seen->bOk = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
        for (int r : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE, GTK_RESPONSE_YES,
                      GTK_RESPONSE_NO})
          if (gtk_dialog_get_widget_for_response(dialog, r))
            seen->bOther = true;
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      seen);
}

// A control that records its commands instead of running them.
class RecordingCtrl : public CHtmlCtrl {
 public:
  void OnAppCmd(const std::string& command) override {
    m_astrCommands.push_back(command);
  }
  std::vector<std::string> m_astrCommands;
};

class HtmlCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr)
        << "the browser tests need an X display: run them under xvfb-run";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
        << "cannot open the display " << getenv("DISPLAY");
    // Addresses outside the machine fail at once instead of waiting for a
    // name server: every request of the pages goes to a closed port.
    UseProxy("http://127.0.0.1:9");
    m_pWnd = std::make_unique<TestWnd>();
  }

  static void UseProxy(const std::string& proxyUrl) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(proxyUrl.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(
            webkit_web_context_get_default()),
        WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }

  // Creates `ctrl` in the test window, shows the window and counts the
  // loads the view finishes.
  void Create(CHtmlCtrl& ctrl) {
    ASSERT_TRUE(ctrl.CreateFromStatic(IDC_BROWSER, m_pWnd.get()));
    g_signal_connect(
        ctrl.GetWebView(), "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
          if (event == WEBKIT_LOAD_FINISHED)
            ++static_cast<HtmlCtrlTest*>(self)->m_nFinished;
        }),
        this);
    gtk_widget_show_all(m_pWnd->m_pWindow);
    ASSERT_TRUE(
        RunUntil([&] { return gtk_widget_get_mapped(m_pWnd->m_pWindow); }));
  }

  // Runs `navigate` and waits until the view has finished the load it
  // started; returns the view's address then.
  std::string Load(CHtmlCtrl& ctrl, const std::function<void()>& navigate) {
    int before = m_nFinished;
    navigate();
    EXPECT_TRUE(RunUntil([&] { return m_nFinished > before; }))
        << "no load finished";
    const char* uri = webkit_web_view_get_uri(ctrl.GetWebView());
    return uri ? uri : "";
  }

  std::string Title(CHtmlCtrl& ctrl) {
    const char* title = webkit_web_view_get_title(ctrl.GetWebView());
    return title ? title : "";
  }

  // Waits until the screen shows `colour` at view point (x, y).
  static bool ShowsAt(int x, int y, Rgb colour) {
    return RunUntil(
        [&] { return Near(ScreenPixel(kViewX + x, kViewY + y), colour); },
        5000);
  }

  // A local page with a plain background colour and `body`.
  std::string Page(const std::string& name, const std::string& colour,
                   const std::string& body = "") {
    std::string path = m_tmp.Sub(name);
    WriteFileOrDie(path, "<html><body style=\"margin:0;background:" + colour +
                             "\">" + body + "</body></html>");
    return path;
  }

  static std::string FileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri;
    g_free(uri);
    return result;
  }

  // Clicks view point (x, y) with the real pointer.
  void Click(int x, int y) {
    std::string cmd = "xdotool mousemove --sync " + std::to_string(kViewX + x) +
                      " " + std::to_string(kViewY + y) + " click 1";
    int status = -1;
    ASSERT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr,
                                          &status, nullptr));
    ASSERT_EQ(status, 0) << cmd;
  }

  // A page that is one big link to `href`.
  std::string LinkPage(const std::string& name, const std::string& href) {
    return Page(name, "#203040",
                "<a href=\"" + href +
                    "\" style=\"display:block;height:440px;color:#fff\">"
                    "link</a>");
  }

  TempDir m_tmp;
  std::unique_ptr<TestWnd> m_pWnd;
  int m_nFinished = 0;
};

TEST_F(HtmlCtrlTest, CreateFromStaticTakesThePlaceholdersPlaceSizeAndId) {
  GtkWidget* placeholder = m_pWnd->GetDlgItem(IDC_BROWSER);
  g_object_add_weak_pointer(G_OBJECT(placeholder),
                            reinterpret_cast<gpointer*>(&placeholder));
  CHtmlCtrl ctrl;
  Create(ctrl);
  EXPECT_EQ(placeholder, nullptr) << "the placeholder is destroyed";
  GtkWidget* view = GTK_WIDGET(ctrl.GetWebView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(m_pWnd->GetDlgItem(IDC_BROWSER), view);
  EXPECT_EQ(ctrl.m_pParent, m_pWnd.get());
  EXPECT_EQ(gtk_widget_get_parent(view), m_pWnd->m_pFixed);
  EXPECT_TRUE(gtk_widget_get_visible(view));
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  EXPECT_EQ(a.x, kViewX);
  EXPECT_EQ(a.y, kViewY);
  EXPECT_EQ(a.width, kViewW);
  EXPECT_EQ(a.height, kViewH);
  EXPECT_FALSE(ctrl.CreateFromStatic(IDC_BROWSER, m_pWnd.get()))
      << "a second creation changes nothing";
  EXPECT_EQ(ctrl.GetWebView(), WEBKIT_WEB_VIEW(view));
}

TEST_F(HtmlCtrlTest, CreateFromStaticFailsWithoutThePlaceholder) {
  CHtmlCtrl ctrl;
  EXPECT_FALSE(ctrl.CreateFromStatic(IDC_OTHER, m_pWnd.get()));
  EXPECT_EQ(ctrl.GetWebView(), nullptr);
  EXPECT_EQ(ctrl.m_pParent, nullptr);
  EXPECT_NE(m_pWnd->GetDlgItem(IDC_BROWSER), nullptr);
}

TEST_F(HtmlCtrlTest, EveryOperationIsHarmlessWithoutABrowser) {
  CHtmlCtrl ctrl;
  ctrl.SetDefaultDir(m_tmp.Sub("Default"));
  ctrl.ShowDefaultPage();
  ctrl.Navigate(Page("a.html", "#102030"));
  ctrl.Navigate("app:Beep");
  EXPECT_TRUE(ctrl.OnBeforeNavigate2("app:Minimise"));
  EXPECT_EQ(ctrl.GetWebView(), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(m_tmp.Sub("Default")));
}

TEST_F(HtmlCtrlTest, SetDefaultDirCreatesTheFolderWithItsParents) {
  CHtmlCtrl ctrl;
  EXPECT_EQ(ctrl.m_strDefaultDir, "");
  std::string dir = m_tmp.Sub("Data/Default");
  ctrl.SetDefaultDir(dir);
  EXPECT_EQ(ctrl.m_strDefaultDir, dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  ctrl.SetDefaultDir(dir);  // already there: nothing changes
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(HtmlCtrlTest, DefaultPageIsTheLocalIndexUntilItIsRemoved) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  std::string dir = m_tmp.Sub("Default");
  ctrl.SetDefaultDir(dir);
  WriteFileOrDie(dir + "/index.html",
                 "<html><body style=\"background:#2040A0\"></body></html>");
  EXPECT_EQ(Load(ctrl, [&] { ctrl.ShowDefaultPage(); }),
            FileUri(dir + "/index.html"));
  EXPECT_TRUE(ShowsAt(300, 300, {0x20, 0x40, 0xA0}));

  std::filesystem::remove(dir + "/index.html");
  EXPECT_EQ(Load(ctrl, [&] { ctrl.ShowDefaultPage(); }),
            CHtmlCtrl::DefaultPageUrl());
  EXPECT_EQ(Title(ctrl), "Фото дня :: скринсейвер от Talvenna");
}

TEST_F(HtmlCtrlTest, DefaultPageIsTheWaitingPageWithoutADefaultDir) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  EXPECT_EQ(Load(ctrl, [&] { ctrl.ShowDefaultPage(); }),
            CHtmlCtrl::DefaultPageUrl());
  EXPECT_EQ(Title(ctrl), "Фото дня :: скринсейвер от Talvenna");
}

TEST_F(HtmlCtrlTest, NavigateShowsALocalPageByItsPath) {
  CHtmlCtrl ctrl;
  Create(ctrl);
  std::string path = Page("known colour.html", "#C03010");
  EXPECT_EQ(Load(ctrl, [&] { ctrl.Navigate(path); }), FileUri(path));
  EXPECT_TRUE(ShowsAt(5, 5, {0xC0, 0x30, 0x10}));
  EXPECT_TRUE(ShowsAt(kViewW - 5, kViewH - 5, {0xC0, 0x30, 0x10}));
  Screenshot outside(0, 0, kViewX, 1);
  EXPECT_TRUE(Near(outside.At(kViewX - 1, 0), {0, 0, 0}))
      << "the page stays inside the view";
}

}  // namespace
