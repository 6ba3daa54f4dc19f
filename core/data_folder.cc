#include "core/data_folder.h"

#include <algorithm>
#include <iterator>

#include "updater/data_dirs.h"
#include "updater/dir_ops.h"

DataFolder::DataFolder(const std::string& main_path) : main_path_(main_path) {
  for (int i = 0; i < static_cast<int>(std::size(m_strDataDirs)); ++i)
    m_strDataDirs[i] = main_path + "/" + std::to_string(i);
  m_nCurDataDir = std::max(SetOnShowIndex(), 0);
}

int DataFolder::NextDataDirIndex() const {
  // 0 is only ever a starting directory: after it the rotation alternates
  // between 1 and 2.
  return m_nCurDataDir + 2 <= 3 ? m_nCurDataDir + 1 : 1;
}

std::string DataFolder::CurrentDataDir() const {
  return m_strDataDirs[m_nCurDataDir];
}

int DataFolder::SetOnShowIndex() const {
  // A set that a crash, a kill or a power cut cut short is never shown,
  // and the next update that targets its directory empties it.
  for (int i = 0; i < static_cast<int>(std::size(m_strDataDirs)); ++i)
    if (IsCompleteSet(m_strDataDirs[i])) return i;
  return -1;
}

bool DataFolder::SettleTarget(int target, bool cycle_ok) {
  const std::string& dir = m_strDataDirs[target];
  if (cycle_ok && IsCompleteSet(dir)) return true;
  DiscardTree(dir);
  return false;
}

bool DataFolder::SwitchAfterUpdate(int target, bool cycle_ok, PageList* pages) {
  if (!SettleTarget(target, cycle_ok)) return false;
  pages->LoadPageList(m_strDataDirs[target]);
  DiscardTree(CurrentDataDir());
  m_nCurDataDir = target;
  return true;
}

bool DataFolder::FollowSetOnShow() {
  const int shown = SetOnShowIndex();
  if (shown < 0 || shown == m_nCurDataDir) return false;
  m_nCurDataDir = shown;
  return true;
}
