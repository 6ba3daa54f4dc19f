#include <algorithm>
#include <functional>

#include "app/saver_app.h"
#include "platform/dir_search.h"

int CSaverApp::NextDataDirIndex() const {
  // 0 is only ever a starting directory: after it the rotation alternates
  // between 1 and 2.
  return m_nCurDataDir + 2 <= 3 ? m_nCurDataDir + 1 : 1;
}

std::string CSaverApp::CurrentDataDir() const {
  return m_strDataDirs[m_nCurDataDir];
}

int CSaverApp::CountPages(const std::string& dir) const {
  std::vector<CFindEntry> entries;
  FindFiles(dir, "*.html", entries);
  return static_cast<int>(entries.size());
}

bool CSaverApp::LoadPageList(const std::string& dir) {
  std::vector<CFindEntry> entries;
  if (!FindFiles(dir, "*.html", entries) || entries.empty()) return true;
  m_astrPages.clear();
  for (const CFindEntry& e : entries) m_astrPages.push_back(e.name);
  // Descending byte order of the names, never numeric: 0.html … 11.html
  // show as 9, 8, …, 2, 11, 10, 1, 0. Names in one directory are distinct,
  // so any sort gives what repeated swap passes would.
  std::sort(m_astrPages.begin(), m_astrPages.end(), std::greater<>());
  m_nCurPage = -1;
  return true;
}

int CSaverApp::NextPageIndex() const {
  const int next = m_nCurPage + 1;
  return next < static_cast<int>(m_astrPages.size()) ? next : 0;
}

void CSaverApp::SetUpdating(bool bUpdating) { m_bUpdating = bUpdating; }

bool CSaverApp::IsUpdating() const { return m_bUpdating; }

int CSaverApp::BeginUpdate() {
  SetUpdating(true);
  return NextDataDirIndex();
}

bool CSaverApp::RunCycle(int target) {
  return UpdateContent(m_strDataDirs[target]);
}

void CSaverApp::EndUpdate(int target, bool ok) {
  const std::string& dir = m_strDataDirs[target];
  if (ok && CountPages(dir) > 0) {
    LoadPageList(dir);
    DeleteTree(CurrentDataDir());
    m_nCurDataDir = target;
  } else {
    DeleteTree(dir);
  }
  SetUpdating(false);
}

void CSaverApp::RunUpdate() {
  const int target = BeginUpdate();
  EndUpdate(target, RunCycle(target));
}

bool CSaverApp::DownloadOnly() {
  const int target = NextDataDirIndex();
  const std::string& dir = m_strDataDirs[target];
  const bool usable = UpdateContent(dir) && CountPages(dir) > 0;
  if (!usable) DeleteTree(dir);
  return usable;
}
