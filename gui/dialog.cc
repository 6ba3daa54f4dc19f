#include "gui/dialog.h"

#include <cstdio>

CDialog::CDialog(GtkWidget* window) : m_pWindow(window) {
  m_pFixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(m_pWindow), m_pFixed);
}

CDialog::~CDialog() { DestroyWindow(); }

void CDialog::DestroyWindow() {
  if (!m_pWindow) return;
  gtk_widget_destroy(m_pWindow);
  m_pWindow = m_pFixed = nullptr;
  m_mapControls.clear();
}

void CDialog::EndDialog(int nResult) {
  if (m_bEnded) return;
  m_bEnded = true;
  m_nResult = nResult;
  if (m_pLoop) g_main_loop_quit(m_pLoop);
}

int CDialog::RunModalLoop() {
  if (!m_bEnded) {
    m_pLoop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(m_pLoop);
    g_main_loop_unref(m_pLoop);
    m_pLoop = nullptr;
  }
  return m_nResult;
}

void CDialog::ResetEnd() {
  m_bEnded = false;
  m_nResult = 0;
}

GtkWidget* CDialog::GetDlgItem(int nId) const {
  auto it = m_mapControls.find(nId);
  return it == m_mapControls.end() ? nullptr : it->second;
}

void CDialog::SetDlgItem(int nId, GtkWidget* pWidget) {
  if (pWidget)
    m_mapControls[nId] = pWidget;
  else
    m_mapControls.erase(nId);
}

bool OpenDisplay(const std::string& app_name) {
  if (gtk_init_check(nullptr, nullptr)) return true;
  std::fprintf(stderr, "%s: cannot open the display\n", app_name.c_str());
  return false;
}
