#include "core/page_list.h"

#include "updater/data_dirs.h"

bool PageList::LoadPageList(const std::string& dir) {
  if (!ListPages(dir, &m_astrPages)) return false;
  m_nCurPage = -1;
  return true;
}

int PageList::NextPageIndex() const {
  const int next = m_nCurPage + 1;
  return next < static_cast<int>(m_astrPages.size()) ? next : 0;
}
