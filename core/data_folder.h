// DataFolder: the data folder of one run and the rotation of its three data
// directories 0, 1 and 2: which holds the set on show, which one the next
// update writes into, the switch after an update step, what happens to a
// target that did not become a complete set, and the update lock that
// decides which of several savers on the folder updates it.
//
// A data folder that is not the user's own, or that others may write
// (ForeignFolderReason, updater/data_dirs.h), has no set on show and is
// never updated; a data directory that holds what no cycle makes
// (EmptyingRefusal) is never deleted, so it stays as it is, failing every
// update that targets it.
//
// The set on show is the newest complete set: the one completed last, as
// its directory's modification time tells (a cycle completes a set by
// removing its working files from it, the last change it makes there). So
// the set that a timed -D built is what the next start shows, and a start
// never goes back to an older set that a -D left beside it.
//
// Every update writes into another directory than the one on show, so the
// set on screen is never the one being rebuilt: after 0 comes 1, after 1
// comes 2 and after 2 comes 1. A target only ever becomes the set on show
// when it holds a complete set (IsCompleteSet, updater/data_dirs.h); one
// that does not is deleted at once, so that no later start can pick up a
// broken set. Sets leave their names in one rename each (DiscardTree,
// platform/dir_ops.h): a kill while one is being deleted must not leave half
// of it for the next start.
//
// Ownership: the object owns the paths, the index of the set on show and
// the update lock's descriptor (held until the object is destroyed). The
// start-up owns the one of a run; the saver borrows it.
//
// Thread: the UI thread. The saver only renames there (Cleanup::kLater),
// so that input ends it at once whatever the size of the set, and the next
// deletion beside the data directories (the next cycle's, on its worker)
// removes what it moved aside; -D, which has no window, deletes at once.
//
// Failure: nothing throws and nothing is reported but the update lock's
// reason (TryTakeUpdateLock). Failed deletions leave
// what they could not remove beside the data directories (DiscardTree).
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

// What an update step left.
enum class Settled {
  kNewSet,   // the target holds a complete set
  kSameSet,  // the cycle found the set on show unchanged; the target went
  kNoSet,    // the cycle failed or brought no page; the target went
};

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
  // When data directory `index` was last changed, which for a complete set
  // is when it was completed (see above), in nanoseconds since the epoch;
  // -1 when it cannot be told.
  int64_t ChangedAt(int index) const;

  // The end of an update into `target` whose cycle ended as `end`:
  // kNewSet when the cycle succeeded (kOk) and the target now holds a
  // complete set; otherwise the target is deleted (as `cleanup` says), and
  // the result is kSameSet when the cycle found the set on show unchanged
  // (kUnchanged), else kNoSet. This is also all that the download-only
  // run does with its target.
  Settled SettleTarget(int target, CycleEnd end,
                       Cleanup cleanup = Cleanup::kNow);
  // What the worker does with the data directory `dir` when its cycle has
  // ended as `end`: deletes it, as SettleTarget would, unless it stays
  // there (a complete set after kOk) or the cycle was cancelled (an ending
  // saver must not wait for a deletion: SettleTarget then moves it aside).
  // So a failed target is never deleted on the UI thread.
  static void DropFailedTarget(const std::string& dir, CycleEnd end);
  // The switch after an update step: when SettleTarget gives kNewSet,
  // loads `*pages` from the target, deletes the set on show (as `cleanup`
  // says) and makes the target current. Otherwise nothing on show changes,
  // the page list and its place included. Returns what SettleTarget gave,
  // except that a target whose pages cannot be listed is deleted as a
  // failed one, with kNoSet and `*why` (may be null) "<target>: cannot be
  // listed".
  Settled SwitchAfterUpdate(int target, CycleEnd end, PageList* pages,
                            Cleanup cleanup = Cleanup::kNow,
                            std::string* why = nullptr);
  // The path of the set on show of the data folder that holds the data
  // directory `dir` (a path "<main path>/N"): its newest complete set, as
  // the folder holds it now, when that is not `dir` itself; "" for none.
  // Only the holder of the update lock changes which set that is.
  static std::string SetOnShowBeside(const std::string& dir);
  // Follows another saver's switch: when the folder's set on show
  // (SetOnShowIndex) is another complete set than the current one, makes it
  // current and returns true; else changes nothing and returns false.
  bool FollowSetOnShow();

  // The update lock of the folder (core/update_lock.h): true when this
  // object holds it, taking it now if it can. On taking it, the set on show
  // is read afresh from the folder (FollowSetOnShow), since another holder
  // may have switched it since this object last looked: a target chosen
  // from a stale index could be the newest set. False, as UpdateLock's
  // TryTake gives it with `*why` (may be null): "" while another holds the
  // lock, else the reason; a data folder that ForeignFolderReason
  // (updater/data_dirs.h) refuses is not updated, and its reason is that.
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
