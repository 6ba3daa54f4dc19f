// CHtmlCtrl: the browser host control, a WebKitWebView that a dialog holds
// as a child control in place of a placeholder of its client area.
//
// It shows local page files and the pages built into the executable, and
// adds what the saver needs on top of a plain web view:
// - a default page: index.html of the default directory when that file
//   exists, else the waiting page of the resource bundle;
// - command links: every navigation (also one that would open a new
//   window) passes OnBeforeNavigate2 first; an address that begins with
//   "app:" in any case is cancelled and its command goes to OnAppCmd;
// - key presses that reach the view go to the parent's OnKeyDown and no
//   further.
//
// Built-in pages have addresses of the form
// "res://<full path of the executable>/<NAME>", served from the bundle of
// res/resources.h by the "res" URI scheme of the view's web context.
//
// Pages are local files built from downloaded markup, so the view keeps
// them from reaching anything of the machine's or the network's:
// - what a page loads or navigates to is confined (page_confinement.h):
//   files inside the folder given to ConfinePagesTo, the built-in pages
//   and the product's own hosts; the navigation decisions enforce it for
//   every frame, a content rule list in the web process for every other
//   load, WebSockets, beacons and pings included. Only the host's own
//   Navigate goes wherever it names. Every request of the view goes
//   through a proxy of the control's own on 127.0.0.1
//   (platform/page_proxy.h), which reaches the product's hosts only on
//   ports 80 and 443 and only at public addresses, and goes on to the
//   user's proxy (http_proxy) where one is set;
// - no download is ever started: a response that the view cannot show is
//   refused, and a download that starts all the same is cancelled before
//   it has a file;
// - nothing of a page is kept: the view has a web context of its own
//   whose website data (cookies, storage, caches) lives in memory only and
//   goes with the view, and media playback is off, which would otherwise
//   also leave the media framework's registry in the user's cache folder;
// - file access from file URLs and universal access stay off, and there
//   are no developer extras, no plugins and no windows opened by scripts.
// Scripts run: a page may use them, and its command links work.
//
// A page cannot hold the view either: the "Unexpected Command" box holds
// no one up and goes with the parent's window; a script's dialogs are
// answered at once, as dismissed, and no print dialog is shown; and a web
// process that has stopped answering is ended a little later and the
// host's last Navigate loaded again in a new one. (The engine looks
// whenever the view sends its web process work, as each Navigate does; a
// page that hangs is so found at the next Navigate, and that page is the
// one that comes.) When the view goes, its web process is ended with it,
// whatever the page is doing.
//
// The view's own background is black: it shows before the first page has
// painted and behind a page without a background of its own, so no white
// frame is shown at start or between pages. When its web process dies,
// the view loads the page it showed once more; a page whose web process
// dies again is left until the next Navigate, which loads in a new web
// process.
//
// Ownership: the control is a member of its parent dialog. The web view
// is a child of the parent's client area, owned by it and destroyed with
// the parent's window; the control then lets go of it, and from there on
// behaves as before CreateFromStatic. The parent is borrowed and must
// outlive the control's use of it.
//
// Thread: the GTK main thread only; GTK must be initialised first.
//
// Failure: nothing is reported. Without a web view (before a successful
// CreateFromStatic, or after the parent's window is gone) every operation
// but SetDefaultDir and ConfinePagesTo does nothing visible, so a saver
// whose browser could not be made still runs. A page that cannot be loaded
// is the web view's affair; it shows its own error page. The view starts
// no navigation before its content rules are in place (they take a moment
// to compile, on the main loop); when they cannot be made it refuses every
// navigation and shows nothing.
#ifndef TALVENNA_DISPLAY_HTML_CTRL_H_
#define TALVENNA_DISPLAY_HTML_CTRL_H_

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/page_confinement.h"
#include "gui/wnd.h"

class PageProxy;

class CHtmlCtrl {
 public:
  CHtmlCtrl();
  virtual ~CHtmlCtrl();
  CHtmlCtrl(const CHtmlCtrl&) = delete;
  CHtmlCtrl& operator=(const CHtmlCtrl&) = delete;

  // Creates the web view in place of the placeholder control `id` of
  // `parent`: at the placeholder's position in the parent's GtkFixed, with
  // its size request, shown, and registered under the same id with
  // SetDlgItem; the placeholder is destroyed. Sets m_pParent. Returns false,
  // changing nothing, when the parent has no such control; a second call
  // after a successful one returns false and changes nothing.
  bool CreateFromStatic(int id, CWnd* parent);

  // Confines what the pages load and where they navigate to the local
  // files inside `folder` (with the built-in pages and the product's hosts,
  // see page_confinement.h); until the first call, to every local file.
  // May come before or after CreateFromStatic; navigations of a view that
  // exists wait until the new rules are in place.
  void ConfinePagesTo(const std::string& folder);

  // Stores `dir` (a path with no trailing "/") as m_strDefaultDir and
  // creates it with the folders above it; a failure to create is ignored.
  void SetDefaultDir(const std::string& dir);

  // Navigates to m_strDefaultDir + "/index.html" when m_strDefaultDir is
  // not empty and a search of that directory finds such an entry that is
  // not a directory; otherwise to the waiting page "INDEX.HTML" of the
  // bundle (see DefaultPageUrl).
  void ShowDefaultPage();

  // Replaces the page on show with `path_or_url`: an address with a scheme
  // ("file:", "res:", "http:", ...), or else a plain local file path,
  // taken relative to the working directory when it does not begin with
  // "/". The navigation passes OnBeforeNavigate2 like any other, but not
  // the confinement: the host's own page is shown wherever it is, and only
  // what it loads and where it goes is confined. The address counts as the
  // host's until the next Navigate. An empty `path_or_url` does nothing.
  void Navigate(const std::string& path_or_url);

  // Called before every navigation of the view, whoever started it, with
  // the target address; returns true to cancel it. Here: when the first
  // four bytes of `url` are "app:" in any case, calls OnAppCmd with the
  // rest of the address and returns true; otherwise returns false. A
  // navigation that this lets go on must still be within the confinement.
  virtual bool OnBeforeNavigate2(const std::string& url);

  // A command link, `command` exactly as it follows "app:":
  // "Minimise" iconifies the parent's window; "Beep" sounds the display's
  // bell; anything else shows the "Unexpected Command" box over the
  // parent's window (the command as its text, a question icon, one OK
  // button) and returns at once. The box is not modal, runs no loop of its
  // own and takes no input (no keyboard focus; the pointer's buttons and
  // wheel go through it to the window below), so nothing waits for it and
  // it never stands between the user and the parent; there is one at a
  // time, the latest command its text. It goes with an OK response, when
  // the parent's window is hidden or destroyed, and with the view.
  virtual void OnAppCmd(const std::string& command);

  // The web view; null before CreateFromStatic succeeded and again once the
  // parent's window has destroyed it.
  WebKitWebView* GetWebView() const { return web_view_; }

  // The address of the waiting page built into the executable:
  // "res://" + the executable's full path + "/INDEX.HTML".
  static std::string DefaultPageUrl();

  // The directory of the local default page; empty until SetDefaultDir.
  std::string m_strDefaultDir;
  // The parent given to CreateFromStatic, not owned; null until then.
  CWnd* m_pParent = nullptr;

 private:
  struct RulesJob;
  enum class Rules { kCompiling, kInPlace, kFailed };

  // Lets go of the view: its web process ended, no more calls from it or
  // from the jobs and boxes of this control, no reference to it.
  void ReleaseView();
  // Compiles the content rules of confinement_ for the view; its
  // navigation decisions wait until they are in place.
  void CompileRules();
  // Lets a compile under way end on its own, unheeded; it still cleans up
  // after itself (a process that ends before it leaves its folder behind).
  void AbandonRules();
  void OnRulesCompiled(WebKitUserContentFilter* filter);
  // Takes the navigation decision `decision` of type `type`.
  void DecideNavigation(WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type);
  void CloseBox();
  static void OnViewDestroy(GtkWidget* widget, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView* view,
                                 WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event,
                             gpointer self);
  static void OnWebProcessTerminated(WebKitWebView* view,
                                     WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static void OnResponsiveChanged(WebKitWebView* view, GParamSpec*,
                                  gpointer self);
  static void OnRulesSaved(GObject* store, GAsyncResult* result, gpointer job);

  WebKitWebView* web_view_ = nullptr;  // a reference of our own
  // The proxy that the view's requests go through; lives with the view.
  std::unique_ptr<PageProxy> page_proxy_;
  PageConfinement confinement_;
  // The address of the host's last Navigate, as the view was given it.
  std::string host_url_;
  Rules rules_ = Rules::kCompiling;
  RulesJob* rules_job_ = nullptr;  // the compile under way, else null
  // Navigation decisions that wait for the rules, each with a reference.
  std::vector<std::pair<WebKitPolicyDecision*, WebKitPolicyDecisionType>>
      waiting_;
  // The "Unexpected Command" box while it is open, else null; a toplevel
  // of GTK's that the control destroys.
  GtkWidget* box_ = nullptr;
  GtkWidget* parent_window_ = nullptr;  // the window the box goes with
  guint unresponsive_source_ = 0;       // the grace before the end, else 0
  // The page on show was loaded again after its web process died; a
  // second death leaves it, so that a page that kills its web process
  // cannot keep the view reloading.
  bool reloaded_ = false;
};

#endif  // TALVENNA_DISPLAY_HTML_CTRL_H_
