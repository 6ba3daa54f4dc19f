// DataFolder: the data folder of one run and the rotation of its three data
// directories 0, 1 and 2: which holds the set on show, which one the next
// update writes into, what becomes of a target after its cycle, and the
// update lock that picks the one saver or -D that updates. The rules a user
// sees (the newest complete set is on show, every update writes into
// another directory, a failed target goes, what is refused and never
// deleted) are README's "Where the pages live"; the refusals are
// ForeignFolderReason and EmptyingRefusal (updater/data_dirs.h), and a
// directory leaves its name in one rename (DiscardTree, platform/dir_ops.h).
//
// Ownership: the object owns the paths, the index of the set on show and
// the update lock's descriptor (held until the object is destroyed). The
// start-up owns the one of a run; the saver borrows it.
//
// Thread: the UI thread. The saver only renames there (Cleanup::kLater),
// so that input ends it at once whatever the size of the set; the next
// cycle's deletion, on its worker, removes what was moved aside. -D, which
// has no window, deletes at once.
//
// Failure: nothing throws and nothing is reported but the update lock's
// reason (TryTakeUpdateLock). A failed deletion leaves what it could not
// remove beside the data directories (DiscardTree).
#ifndef TALVENNA_CORE_DATA_FOLDER_H_
#define TALVENNA_CORE_DATA_FOLDER_H_

#include <cstdint>
#include <string>

#include "core/page_list.h"
#include "core/update_lock.h"
#include "updater/cycle_types.h"

// When a directory that goes is deleted: now, or, for a saver that is
// ending, only moved aside in one rename for a later deletion to remove.
enum class Cleanup { kNow, kLater };

class DataFolder {
 public:
  // No folder yet: the start-up opens one with the settings.
  DataFolder() = default;
  // The data folder `main_path`: its directories are "<main_path>/0", "/1"
  // and "/2", and the set on show is the newest complete set of them, else
  // 0.
  explicit DataFolder(const std::string& main_path);

  const std::string& main_path() const { return main_path_; }

  // The target of the next update: 1 after 0 and 2, 2 after 1, never 0.
  int NextDataDirIndex() const;
  // A copy of m_strDataDirs[m_nCurDataDir].
  std::string CurrentDataDir() const;
  // The index of the set on show as the folder holds it now: the newest
  // complete set (of two completed at the same time, the lower index), -1
  // when there is none.
  int SetOnShowIndex() const;
  // When data directory `index` was last changed, in nanoseconds since the
  // epoch; for a complete set, when it was completed (a cycle's last change
  // there removes its working files). -1 when it cannot be told.
  int64_t ChangedAt(int index) const;

  // The end of an update into `target` whose cycle ended as `cycle`: kOk
  // only when the cycle succeeded and the target now holds a complete set;
  // otherwise the target is deleted (as `cleanup` says) and the end is the
  // cycle's, except that a success that left no complete set fails with
  // "<target>: no complete set was made". All that -D does with its
  // target.
  CycleOutcome SettleTarget(int target, const CycleOutcome& cycle,
                            Cleanup cleanup = Cleanup::kNow);
  // What the worker does with the data directory `dir` when its cycle has
  // ended as `end`: deletes it, as SettleTarget would, unless it stays
  // there (a complete set after kOk) or the cycle was cancelled (an ending
  // saver must not wait for a deletion: SettleTarget then moves it aside).
  // So a failed target is never deleted on the UI thread.
  static void DropFailedTarget(const std::string& dir, CycleEnd end);
  // The switch after an update step: when SettleTarget gives kOk, loads
  // `*pages` from the target, deletes the set on show (as `cleanup` says)
  // and makes the target current. Otherwise nothing on show changes, the
  // page list and its place included. Returns what SettleTarget gave,
  // except that a target whose pages cannot be listed is deleted as a
  // failed one: kFailed, "<target>: cannot be listed".
  CycleOutcome SwitchAfterUpdate(int target, const CycleOutcome& cycle,
                                 PageList* pages,
                                 Cleanup cleanup = Cleanup::kNow);
  // The path of the set on show as the folder holds it now
  // (SetOnShowIndex), "" when there is none.
  std::string SetOnShowDir() const;
  // Follows another saver's switch: when the folder's set on show
  // (SetOnShowIndex) is another complete set than the current one, makes it
  // current and returns true; else changes nothing and returns false.
  bool FollowSetOnShow();

  // True when this object holds the folder's update lock
  // (core/update_lock.h), taking it now if it can. On taking it, the set on
  // show is read afresh (FollowSetOnShow): another holder may have switched
  // it, and a target chosen from a stale index could be the newest set.
  // False with `*why` (may be null) as UpdateLock::TryTake gives it, or
  // ForeignFolderReason's reason for a refused folder.
  bool TryTakeUpdateLock(std::string* why = nullptr);
  bool HoldsUpdateLock() const { return lock_.Held(); }
  // Gives the update lock back, so that another saver or -D may update;
  // nothing when this object does not hold it.
  void ReleaseUpdateLock() { lock_ = UpdateLock(); }

  std::string m_strDataDirs[3];  // fixed for the life of the object
  int32_t m_nCurDataDir = 0;

 private:
  std::string main_path_;
  UpdateLock lock_;
};

#endif  // TALVENNA_CORE_DATA_FOLDER_H_
