// UpdateJob: one update cycle at a time on a worker thread of its own, so
// that the downloads, which may wait minutes on the network, never hold up
// the thread that shows the pages and watches the input.
//
// Ownership: the job owns its worker thread, the snapshot and the cancel
// flag; the worker touches only those and the cycle's own files. The
// destructor cancels a running job and waits for it.
//
// Thread: every member on the one thread that owns the job (the UI
// thread), except that the cycle and the notifier run on the worker.
//
// Failure: nothing throws; a cycle's failure is its result.
#ifndef TALVENNA_CORE_UPDATE_JOB_H_
#define TALVENNA_CORE_UPDATE_JOB_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "updater/cycle_types.h"

// One update cycle on `input` into the data directory `dir`
// (UpdateContent), with its kind; a target that did not become a complete
// set is deleted here, on the caller's thread, unless the cycle was
// cancelled (DataFolder::DropFailedTarget, core/data_folder.h). The caller
// names the set on show in `input` (set_on_show), which stays the same
// while it holds the folder's update lock.
CycleOutcome RunUpdateCycle(const CycleInput& input, const std::string& dir);

class UpdateJob {
 public:
  using Cycle =
      std::function<CycleOutcome(const CycleInput&, const std::string&)>;
  using Notify = std::function<void()>;

  // `notify` (may be empty) is called on the worker thread once the cycle
  // of a job has returned (HasReturned is true by then); it must only hand
  // the end over to the owning thread. `cycle` is the work; tests give a
  // fake of it.
  explicit UpdateJob(Notify notify, Cycle cycle = RunUpdateCycle);
  ~UpdateJob();
  UpdateJob(const UpdateJob&) = delete;
  UpdateJob& operator=(const UpdateJob&) = delete;

  // Starts a job on `input` into the directory `dir`: arms a cancel flag
  // afresh as `input.cancel` (a job cancelled once never makes a later one
  // fail), starts the worker and sets m_bUpdating.
  // Returns false, with m_bUpdating unchanged, while a job is under way
  // (until Finish), with `*why` (may be null) "", or when the worker thread
  // cannot be started, with `*why` "the update cannot start: <reason>".
  bool Start(CycleInput input, std::string dir, std::string* why = nullptr);
  // Ends the job under way: with `cancel`, first sets its cancel flag, so
  // that its transfers give up within about 100 ms; then waits for the
  // worker, clears m_bUpdating and returns the cycle's result. Without a
  // job under way returns false and leaves `*result` alone.
  bool Finish(bool cancel, CycleOutcome* result);

  // From Start until Finish: the whole update step.
  bool IsUpdating() const { return m_bUpdating; }
  // Whether the cycle of the job under way has returned, so that Finish
  // without `cancel` waits for nothing; false without a job under way.
  bool HasReturned() const { return m_bUpdating && returned_; }

 private:
  const Notify notify_;
  const Cycle cycle_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> returned_{false};  // set by the worker, after result_
  CycleInput input_;                   // the snapshot of the job under way
  std::string dir_;
  std::thread worker_;
  CycleOutcome result_;  // written by the worker, read after joining it
  bool m_bUpdating = false;
};

#endif  // TALVENNA_CORE_UPDATE_JOB_H_
