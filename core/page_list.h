// PageList: the page files of the set on show in the order the slideshow
// shows them (ListPages, updater/data_dirs.h), and the page on screen.
//
// Thread: the UI thread. Nothing throws.
#ifndef TALVENNA_CORE_PAGE_LIST_H_
#define TALVENNA_CORE_PAGE_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

struct PageList {
  // Replaces the list by the pages of `dir`, sets m_nCurPage to -1 and
  // returns true; a directory without pages, or one that cannot be listed,
  // changes nothing and gives false.
  bool LoadPageList(const std::string& dir);
  // The index after m_nCurPage, wrapping to 0 (also for an empty list).
  int NextPageIndex() const;

  std::vector<std::string> m_astrPages;  // bare file names
  int32_t m_nCurPage = -1;               // -1: none of the list shown yet
};

#endif  // TALVENNA_CORE_PAGE_LIST_H_
