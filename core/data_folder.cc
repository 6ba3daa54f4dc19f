#include "core/data_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "platform/dir_ops.h"
#include "updater/data_dirs.h"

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

namespace {

void Remove(const std::string& dir, Cleanup cleanup) {
  // What the saver did not make stays, and the directory with it.
  if (!EmptyingRefusal(dir).empty()) return;
  if (cleanup == Cleanup::kNow)
    DiscardTree(dir);
  else
    MoveTreeAside(dir);
}

// Whether a target whose cycle ended as `end` stays: as a complete set.
bool Stays(const std::string& dir, CycleEnd end) {
  return end == CycleEnd::kOk && IsCompleteSet(dir);
}

}  // namespace

void DataFolder::DropFailedTarget(const std::string& dir, CycleEnd end) {
  if (end != CycleEnd::kCancelled && !Stays(dir, end))
    Remove(dir, Cleanup::kNow);
}

int DataFolder::SetOnShowIndex() const {
  // A set that a crash, a kill or a power cut cut short is never shown,
  // and the next update that targets its directory empties it.
  if (!ForeignFolderReason(main_path_).empty()) return -1;
  int newest = -1;
  int64_t newest_at = 0;
  for (int i = 0; i < static_cast<int>(std::size(m_strDataDirs)); ++i) {
    if (!IsCompleteSet(m_strDataDirs[i])) continue;
    const int64_t at = ChangedAt(i);
    if (newest < 0 || at > newest_at) {
      newest = i;
      newest_at = at;
    }
  }
  return newest;
}

int64_t DataFolder::ChangedAt(int index) const {
  struct stat st;
  if (stat(m_strDataDirs[index].c_str(), &st) != 0) return -1;
  return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

CycleOutcome DataFolder::SettleTarget(int target, const CycleOutcome& cycle,
                                      Cleanup cleanup) {
  const std::string& dir = m_strDataDirs[target];
  if (Stays(dir, cycle.end)) return cycle;
  Remove(dir, cleanup);
  if (cycle.ok())
    return {CycleEnd::kFailed, dir + ": no complete set was made"};
  return cycle;
}

CycleOutcome DataFolder::SwitchAfterUpdate(int target,
                                           const CycleOutcome& cycle,
                                           PageList* pages, Cleanup cleanup) {
  const CycleOutcome settled = SettleTarget(target, cycle, cleanup);
  if (!settled.ok()) return settled;
  if (!pages->LoadPageList(m_strDataDirs[target])) {
    Remove(m_strDataDirs[target], cleanup);
    return {CycleEnd::kFailed, m_strDataDirs[target] + ": cannot be listed"};
  }
  Remove(CurrentDataDir(), cleanup);
  m_nCurDataDir = target;
  return settled;
}

std::string DataFolder::SetOnShowDir() const {
  const int shown = SetOnShowIndex();
  return shown < 0 ? "" : m_strDataDirs[shown];
}

bool DataFolder::TryTakeUpdateLock(std::string* why) {
  if (lock_.Held()) return true;
  if (std::string refused = ForeignFolderReason(main_path_); !refused.empty()) {
    if (why) *why = std::move(refused);
    return false;
  }
  if (!lock_.TryTake(main_path_, why)) return false;
  FollowSetOnShow();
  return true;
}

bool DataFolder::FollowSetOnShow() {
  const int shown = SetOnShowIndex();
  if (shown < 0 || shown == m_nCurDataDir) return false;
  m_nCurDataDir = shown;
  return true;
}
