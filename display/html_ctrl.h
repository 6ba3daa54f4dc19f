// CHtmlCtrl: the browser host control, a WebKitWebView that a dialog holds
// in place of a placeholder of its client area. It shows local page files
// and the built-in pages ("res://<executable path>/<NAME>", served from
// res/resources.h), routes every navigation through OnBeforeNavigate2 (the
// "app:" command links), passes key presses to the parent, and keeps the
// downloaded pages from reaching anything else: README, "What a page on
// show may reach", states that rule. The parts: page_confinement.h for
// the navigation decisions and the content rules, platform/page_proxy.h
// for every request of the view, a web context of its own with its data in
// memory, and a watch that ends a web process that stops answering. The
// view's background is black, so no white frame shows before a first paint
// or between pages.
//
// Ownership: a member of its parent dialog, which it borrows and which must
// outlive its use. The web view is a child of the parent's client area and
// goes with the parent's window; the control then lets go of it and
// behaves as before CreateFromStatic.
//
// Thread: the GTK main thread only; GTK must be initialised first.
//
// Failure: nothing is reported. Without a web view every operation but
// SetDefaultDir and ConfinePagesTo does nothing visible, so a saver whose
// browser could not be made still runs; a page that does not load shows
// the engine's error page. No navigation starts before the content rules
// are in place; when they cannot be made, every navigation is refused.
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

  // Called before every navigation of the view, whoever started it, also one
  // that would open a new window; returns true to cancel it. Here: when the
  // first four bytes of `url` are "app:" in any case, calls OnAppCmd with
  // the rest and returns true. A navigation let go on must still be within
  // the confinement.
  virtual bool OnBeforeNavigate2(const std::string& url);

  // A command link, `command` exactly as it follows "app:":
  // "Minimise" iconifies the parent's window; "Beep" sounds the display's
  // bell; anything else shows the "Unexpected Command" box over the
  // parent's window (the command as its text, a question icon, one OK
  // button) and returns at once. The box is not modal, runs no loop and
  // takes no input (the pointer goes through it to the window below), so
  // nothing waits for it; one at a time, the latest command its text. It
  // goes with OK, when the parent's window is hidden or destroyed, and with
  // the view.
  virtual void OnAppCmd(const std::string& command);

  // The web view; null before CreateFromStatic succeeded and again once the
  // parent's window has destroyed it.
  WebKitWebView* GetWebView() const { return web_view_; }

  // The address of the waiting page built into the executable:
  // "res://" + the executable's full path + "/INDEX.HTML".
  static std::string DefaultPageUrl();

  std::string m_strDefaultDir;  // empty until SetDefaultDir
  CWnd* m_pParent = nullptr;    // not owned; null until CreateFromStatic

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
