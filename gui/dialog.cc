#include "gui/dialog.h"

#include <cstdio>

#include "res/resources.h"

CDialog::CDialog(GtkWidget* window) : window_(window) {
  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
}

CDialog::~CDialog() { DestroyWindow(); }

void CDialog::DestroyWindow() {
  if (!window_) return;
  gtk_widget_destroy(window_);
  // Cleared so that a second call, such as the destructor's after an early DestroyWindow, returns
  // at once.
  window_ = fixed_ = nullptr;
  controls_by_id_.clear();
}

void CDialog::EndDialog(int result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
  if (loop_) g_main_loop_quit(loop_);
}

int CDialog::RunModalLoop() {
  // After an earlier end, nothing would be left to quit the loop.
  if (!ended_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
  return result_;
}

void CDialog::ResetEnd() {
  ended_ = false;
  result_ = 0;
}

GtkWidget* CDialog::GetDlgItem(int id) const {
  auto it = controls_by_id_.find(id);
  return it == controls_by_id_.end() ? nullptr : it->second;
}

void CDialog::SetDlgItem(int id, GtkWidget* widget) {
  if (widget)
    controls_by_id_[id] = widget;
  else
    controls_by_id_.erase(id);
}

bool OpenDisplay(const std::string& app_name) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: cannot open the display\n", app_name.c_str());
    return false;
  }
  // The bundle's icons join the hicolor theme, where an installed copy of
  // the same icon may stand beside them. The theme reads them through
  // GLib's registry, in which the bundle puts itself at start once it is
  // linked in; naming it here links it into every program that comes here.
  static_cast<void>(talvenna_res_get_resource());
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_default(),
                                   kIconThemeResourceDir);
  gtk_window_set_default_icon_name(kIconName);
  return true;
}
