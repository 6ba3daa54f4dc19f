#include "display/html_ctrl.h"

#include <gio/gio.h>
#include <glib.h>

#include <utility>
#include <vector>

#include "platform/dir_ops.h"
#include "platform/dir_search.h"
#include "platform/page_proxy.h"
#include "platform/read_link.h"
#include "res/resources.h"

namespace {

constexpr char kResScheme[] = "res";
// The engine finds a web process unanswering after some seconds without a
// reply; the view gives it this much longer before it ends it, as a page
// that is only slow may still come back.
constexpr guint kUnresponsiveGraceMs = 2000;

// The running executable's path, "" where /proc cannot tell it.
std::string ExecutablePath() {
  std::string path;
  RunningExecutablePath(&path);
  return path;
}

std::string TakeString(gchar* s) {
  std::string result = s ? s : "";
  g_free(s);
  return result;
}

// The MIME type of a bundle entry, from its name. The built-in pages and
// style sheets are windows-1251 bytes; the charset says so also where a
// page does not declare it.
std::string MimeTypeOf(const std::string& name) {
  auto ends_with = [&](const char* ext) {
    std::string e = ext;
    return name.size() >= e.size() &&
           g_ascii_strcasecmp(name.c_str() + name.size() - e.size(),
                              e.c_str()) == 0;
  };
  if (ends_with(".html")) return "text/html; charset=windows-1251";
  if (ends_with(".css")) return "text/css; charset=windows-1251";
  if (ends_with(".jpg")) return "image/jpeg";
  if (ends_with(".gif")) return "image/gif";
  if (ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// Answers "res://<executable>/<name>" with the bundle entry <name>. Only
// the running executable's own entries exist; every other address is not
// found.
void ServeResource(WebKitURISchemeRequest* request, gpointer) {
  std::string path = TakeString(
      g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), ""));
  std::string prefix = ExecutablePath() + "/";
  std::string name;
  if (path.compare(0, prefix.size(), prefix) == 0)
    name = path.substr(prefix.size());
  GBytes* bytes = nullptr;
  if (!name.empty() && name.find('/') == std::string::npos)
    bytes = g_resource_lookup_data(talvenna_res_get_resource(),
                                   (kResourceDir + name).c_str(),
                                   G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No built-in page at %s",
                    webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(
      stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response,
                                              MimeTypeOf(name).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// A compile of the content rules: it may end after the control has gone,
// or has started another one, and then only cleans up.
struct CHtmlCtrl::RulesJob {
  CHtmlCtrl* ctrl;  // null once the control no longer waits for it
  std::string dir;  // the store's folder, of this compile alone
};

CHtmlCtrl::CHtmlCtrl() = default;

CHtmlCtrl::~CHtmlCtrl() { ReleaseView(); }

void CHtmlCtrl::ReleaseView() {
  // A box opened while there was no view (a command before the view was
  // made, or after it went) must not outlive the control either.
  CloseBox();
  if (!web_view_) return;
  if (unresponsive_source_) g_source_remove(unresponsive_source_);
  unresponsive_source_ = 0;
  AbandonRules();
  // A decision let go unanswered would count as taken.
  for (auto& [decision, type] : std::exchange(waiting_, {})) {
    webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  }
  if (parent_window_)
    g_signal_handlers_disconnect_by_data(parent_window_, this);
  parent_window_ = nullptr;
  // The view may outlive the control inside the parent's window; it must
  // not call back into a destroyed object.
  g_signal_handlers_disconnect_by_data(web_view_, this);
  // A web process outlives its view for a while, and one that runs a page
  // in an endless loop never notices that the view has gone.
  webkit_web_view_terminate_web_process(web_view_);
  g_object_unref(web_view_);
  page_proxy_.reset();
  web_view_ = nullptr;
}

void CHtmlCtrl::OnViewDestroy(GtkWidget*, gpointer self) {
  static_cast<CHtmlCtrl*>(self)->ReleaseView();
}

bool CHtmlCtrl::CreateFromStatic(int id, CWnd* parent) {
  if (web_view_ || !parent) return false;
  GtkWidget* placeholder = parent->GetDlgItem(id);
  GtkFixed* fixed = parent->GetClientArea();
  if (!placeholder || !fixed ||
      gtk_widget_get_parent(placeholder) != GTK_WIDGET(fixed))
    return false;
  int x = 0, y = 0, cx = -1, cy = -1;
  gtk_container_child_get(GTK_CONTAINER(fixed), placeholder, "x", &x, "y", &y,
                          nullptr);
  gtk_widget_get_size_request(placeholder, &cx, &cy);
  parent->SetDlgItem(id, nullptr);
  gtk_widget_destroy(placeholder);
  m_pParent = parent;

  // A web context of the view's own: website data in memory only, gone
  // with the view, and no folders of the engine's made in the home.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The engine resolves names itself; every request it makes goes through
  // the page proxy, which resolves them again and lets only public
  // addresses of the product's hosts be reached. A proxy that could not
  // listen has port 0, where every connection is refused.
  page_proxy_ = std::make_unique<PageProxy>(&PageConfinement::AllowsHost);
  const std::string proxy_url =
      "http://127.0.0.1:" + std::to_string(page_proxy_->port());
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new(proxy_url.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context),
      WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  webkit_web_context_register_uri_scheme(context, kResScheme, ServeResource,
                                         nullptr, nullptr);
  // The responses that would start one are refused already; this catches
  // a link with a download attribute, before the download has a file.
  g_signal_connect(
      context, "download-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
        webkit_download_cancel(download);
      }),
      nullptr);
  web_view_ = WEBKIT_WEB_VIEW(
      g_object_ref_sink(webkit_web_view_new_with_context(context)));
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                FALSE);
  // A screen saver plays no sound or film; and the media framework, once a
  // page starts it, keeps its registry in the user's cache folder.
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  // The pages are still pictures and text shown for seconds each; layered
  // compositing buys them nothing and, on a machine without a GPU, keeps
  // the web process painting in software all the time the saver runs.
  webkit_settings_set_hardware_acceleration_policy(
      settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(web_view_, &black);

  g_signal_connect(web_view_, "destroy", G_CALLBACK(OnViewDestroy), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(OnDecidePolicy),
                   this);
  g_signal_connect(web_view_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(web_view_, "web-process-terminated",
                   G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(web_view_, "notify::is-web-process-responsive",
                   G_CALLBACK(OnResponsiveChanged), this);
  // No page gets a second window, whatever way the engine takes to ask.
  // Plugins need no setting: this engine runs none.
  g_signal_connect(web_view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                  gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // Nor a print dialog, which would run a loop of its own over the saver,
  // for minutes where no printing system answers.
  g_signal_connect(web_view_, "print",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // Nobody is there to answer a script's dialogs, which would stop the
  // page until someone did: each is answered at once, as if dismissed.
  g_signal_connect(web_view_, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  parent_window_ = GTK_WIDGET(parent->GetWindow());
  if (parent_window_)
    g_signal_connect_swapped(
        parent_window_, "unmap",
        G_CALLBACK(+[](CHtmlCtrl* ctrl) { ctrl->CloseBox(); }), this);
  CompileRules();

  GtkWidget* widget = GTK_WIDGET(web_view_);
  gtk_widget_set_size_request(widget, cx, cy);
  gtk_fixed_put(fixed, widget, x, y);
  parent->SetDlgItem(id, widget);
  gtk_widget_show(widget);
  return true;
}

void CHtmlCtrl::ConfinePagesTo(const std::string& folder) {
  confinement_ = PageConfinement(folder);
  CompileRules();
}

void CHtmlCtrl::CompileRules() {
  if (!web_view_) return;
  AbandonRules();
  rules_ = Rules::kCompiling;
  // The store keeps what it compiles in files; these live in a folder of
  // this compile's own, out of the home, and go as soon as it is done.
  gchar* dir = g_dir_make_tmp("talvenna-rules-XXXXXX", nullptr);
  if (!dir) {
    OnRulesCompiled(nullptr);
    return;
  }
  rules_job_ = new RulesJob{this, dir};
  g_free(dir);
  WebKitUserContentFilterStore* store =
      webkit_user_content_filter_store_new(rules_job_->dir.c_str());
  const std::string rules = confinement_.ContentRules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, "confinement", source, nullptr,
                                        OnRulesSaved, rules_job_);
  g_bytes_unref(source);
  g_object_unref(store);
}

void CHtmlCtrl::AbandonRules() {
  if (rules_job_) rules_job_->ctrl = nullptr;
  rules_job_ = nullptr;
}

void CHtmlCtrl::OnRulesSaved(GObject* store, GAsyncResult* result,
                             gpointer job) {
  auto* rules_job = static_cast<RulesJob*>(job);
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(
          WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
  // The compiled list is mapped into memory now; its file is not read
  // again, also not by the web processes started later.
  DeleteTree(rules_job->dir);
  if (CHtmlCtrl* ctrl = rules_job->ctrl) {
    ctrl->rules_job_ = nullptr;
    ctrl->OnRulesCompiled(filter);
  }
  if (filter) webkit_user_content_filter_unref(filter);
  delete rules_job;
}

void CHtmlCtrl::OnRulesCompiled(WebKitUserContentFilter* filter) {
  WebKitUserContentManager* manager =
      webkit_web_view_get_user_content_manager(web_view_);
  webkit_user_content_manager_remove_all_filters(manager);
  if (filter) webkit_user_content_manager_add_filter(manager, filter);
  rules_ = filter ? Rules::kInPlace : Rules::kFailed;
  for (auto& [decision, type] : std::exchange(waiting_, {})) {
    DecideNavigation(decision, type);
    g_object_unref(decision);
  }
}

void CHtmlCtrl::SetDefaultDir(const std::string& dir) {
  m_strDefaultDir = dir;
  MakeDirs(dir);
}

void CHtmlCtrl::ShowDefaultPage() {
  if (!m_strDefaultDir.empty()) {
    std::vector<CFindEntry> entries;
    FindFiles(m_strDefaultDir, "index.html", entries);
    for (const CFindEntry& e : entries) {
      if ((e.attributes & kAttrDirectory) == 0) {
        Navigate(m_strDefaultDir + "/index.html");
        return;
      }
    }
  }
  Navigate(DefaultPageUrl());
}

void CHtmlCtrl::Navigate(const std::string& path_or_url) {
  if (!web_view_ || path_or_url.empty()) return;
  std::string uri = path_or_url;
  if (path_or_url[0] == '/' || !g_uri_peek_scheme(path_or_url.c_str()))
    uri = FileUrl(path_or_url);
  reloaded_ = false;
  host_url_ = uri;
  webkit_web_view_load_uri(web_view_, uri.c_str());
}

bool CHtmlCtrl::OnBeforeNavigate2(const std::string& url) {
  if (url.size() < 4 || g_ascii_strncasecmp(url.c_str(), "app:", 4) != 0)
    return false;
  OnAppCmd(url.substr(4));
  return true;
}

void CHtmlCtrl::OnAppCmd(const std::string& command) {
  GtkWindow* window = m_pParent ? m_pParent->GetWindow() : nullptr;
  if (command == "Minimise") {
    if (window) gtk_window_iconify(window);
  } else if (command == "Beep") {
    gdk_display_beep(web_view_ ? gtk_widget_get_display(GTK_WIDGET(web_view_))
                               : gdk_display_get_default());
  } else if (box_) {
    g_object_set(box_, "text", command.c_str(), nullptr);
  } else {
    box_ = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                  GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK, "%s",
                                  command.c_str());
    gtk_window_set_title(GTK_WINDOW(box_), "Unexpected Command");
    g_signal_connect(box_, "response",
                     G_CALLBACK(+[](GtkWidget* box, int, gpointer) {
                       gtk_widget_destroy(box);
                     }),
                     nullptr);
    g_signal_connect_swapped(
        box_, "destroy",
        G_CALLBACK(+[](CHtmlCtrl* ctrl) { ctrl->box_ = nullptr; }), this);
    // The box takes no input: the keys stay with the saver's window, and
    // the pointer's buttons and wheel go through the box to it, so that the
    // box never stands between the user and the end of the saver. (GTK sets
    // a window's input shape as it shows it; this one comes after.)
    gtk_window_set_accept_focus(GTK_WINDOW(box_), FALSE);
    gtk_widget_show(box_);
    cairo_region_t* nowhere = cairo_region_create();
    gdk_window_input_shape_combine_region(gtk_widget_get_window(box_), nowhere,
                                          0, 0);
    cairo_region_destroy(nowhere);
  }
}

void CHtmlCtrl::CloseBox() {
  if (box_) gtk_widget_destroy(box_);
}

std::string CHtmlCtrl::DefaultPageUrl() {
  std::string path =
      TakeString(g_uri_escape_string(ExecutablePath().c_str(), "/", FALSE));
  return std::string(kResScheme) + "://" + path + "/" + kWaitingPageResource;
}

gboolean CHtmlCtrl::OnDecidePolicy(WebKitWebView*,
                                   WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type,
                                   gpointer self) {
  auto* ctrl = static_cast<CHtmlCtrl*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show, the engine would save as a download.
    if (webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
  } else if (ctrl->rules_ == Rules::kCompiling) {
    ctrl->waiting_.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)),
                                type);
  } else {
    ctrl->DecideNavigation(decision, type);
  }
  return TRUE;
}

void CHtmlCtrl::DecideNavigation(WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  const std::string url = webkit_uri_request_get_uri(request);
  const bool host_page =
      !host_url_.empty() &&
      url.substr(0, url.find('#')) == host_url_.substr(0, host_url_.find('#'));
  if (OnBeforeNavigate2(url) || rules_ != Rules::kInPlace ||
      !(host_page || confinement_.Allows(url))) {
    webkit_policy_decision_ignore(decision);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link meant for a new window opens in this one.
    webkit_policy_decision_ignore(decision);
    if (web_view_) webkit_web_view_load_request(web_view_, request);
  } else {
    webkit_policy_decision_use(decision);
  }
}

gboolean CHtmlCtrl::OnKeyPress(GtkWidget*, GdkEventKey*, gpointer self) {
  CWnd* parent = static_cast<CHtmlCtrl*>(self)->m_pParent;
  if (parent) parent->OnKeyDown();
  return TRUE;
}

void CHtmlCtrl::OnWebProcessTerminated(WebKitWebView* view,
                                       WebKitWebProcessTerminationReason reason,
                                       gpointer self) {
  auto* ctrl = static_cast<CHtmlCtrl*>(self);
  if (ctrl->unresponsive_source_) g_source_remove(ctrl->unresponsive_source_);
  ctrl->unresponsive_source_ = 0;
  // The view ends its web process only when the view goes, or when the
  // process has hung and the view loads what comes next itself.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || ctrl->reloaded_) return;
  ctrl->reloaded_ = true;
  webkit_web_view_reload(view);
}

void CHtmlCtrl::OnResponsiveChanged(WebKitWebView* view, GParamSpec*,
                                    gpointer self) {
  auto* ctrl = static_cast<CHtmlCtrl*>(self);
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    if (ctrl->unresponsive_source_) g_source_remove(ctrl->unresponsive_source_);
    ctrl->unresponsive_source_ = 0;
    return;
  }
  if (ctrl->unresponsive_source_) return;
  ctrl->unresponsive_source_ = g_timeout_add(
      kUnresponsiveGraceMs,
      [](gpointer self) -> gboolean {
        auto* ctrl = static_cast<CHtmlCtrl*>(self);
        ctrl->unresponsive_source_ = 0;
        if (webkit_web_view_get_is_web_process_responsive(ctrl->web_view_))
          return G_SOURCE_REMOVE;
        webkit_web_view_terminate_web_process(ctrl->web_view_);
        // The engine looks when it has sent work that goes unanswered, as
        // the host's last Navigate: that page comes now, in a new web
        // process, rather than the hung one's again at the next one.
        if (!ctrl->host_url_.empty())
          webkit_web_view_load_uri(ctrl->web_view_, ctrl->host_url_.c_str());
        return G_SOURCE_REMOVE;
      },
      ctrl);
}
