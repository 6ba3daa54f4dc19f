// SaverSession: the rules of one showing of the saver, with no toolkit:
// which page is on show, when the next update step runs, and what the end of
// one changes; the rules a user sees are README's "Running" and, for a
// preview, "Running it from a screen-saver daemon". Of the savers showing
// one data folder, only the one holding its update lock runs update steps;
// the others follow the set on show. The session keeps no clock: time passes
// as its SaverView's timers fire.
//
// Ownership: the session owns the page list and the update job; the
// settings, the transfer setup, the data folder and the view are borrowed
// and must outlive it.
//
// Thread: the UI thread for every member. No step walks the file system
// here: what goes is moved aside in one rename (Cleanup::kLater) and deleted
// by a later job's worker.
//
// Failure: a failed update step leaves everything on show as it was; it is
// told to the view (UpdateEnded) and tried again sooner (RetryPeriodMs).
#ifndef TALVENNA_CORE_SAVER_SESSION_H_
#define TALVENNA_CORE_SAVER_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/data_folder.h"
#include "core/page_list.h"
#include "core/settings.h"
#include "core/update_job.h"
#include "core/update_status.h"

// The session's timer ids. The view's own timers (IDT_INPUT,
// display/input_watch.h) take other ids.
enum : int {
  IDT_UPDATE = 2,
  IDT_SHOW = 3,
};

// The timer interval of a show period or of a download period given in
// seconds: at least 1 s and 60 s respectively (a shorter one would change
// pages or hit the server back to back), at most INT32_MAX ms.
int ShowPeriodMs(int32_t seconds);
int DownloadPeriodMs(int32_t seconds);

// The wait before the next try after `failures` failed updates in a row
// (1 or more): 60 s, doubled for each failure after the first, at most
// DownloadPeriodMs(`download_period`), times 0.8 + 0.4 × `random` for
// `random` in [0, 1), to the nearest ms; at most INT32_MAX ms.
int RetryPeriodMs(int failures, int32_t download_period, double random);

// The wait before the next update step after one that brought a new set,
// found it unchanged, or found the update lock taken:
// DownloadPeriodMs(`download_period`), and for a `download_period` of 15
// minutes (900 s) or more that times 0.95 + 0.1 × `random` for `random` in
// [0, 1), to the nearest ms (so that savers started together drift apart);
// at most INT32_MAX ms.
int UpdatePeriodMs(int32_t download_period, double random);

// A number drawn evenly from [0, 1).
using RandomSource = std::function<double()>;
// A RandomSource seeded afresh for each process.
double SystemRandom();

// What the session needs of the window that shows it.
class SaverView {
 public:
  // Starts showing the page file at `path`.
  virtual void ShowPage(const std::string& path) = 0;
  // Shows the default page: the user's own, or the built-in waiting page.
  virtual void ShowDefaultPage() = 0;
  // Shows nothing at all (an empty page), so that no page on show runs its
  // scripts or paints while nobody can see it.
  virtual void ShowNothing() = 0;
  // Starts timer `id` with `elapse_ms`, replacing a running one of that
  // id; when it fires, the view calls OnTimer(id), and again every
  // `elapse_ms` until it is set again or killed.
  virtual void SetTimer(int id, int elapse_ms) = 0;
  // Stops timer `id`; one that is not running is left alone.
  virtual void KillTimer(int id) = 0;
  // Runs `work` once on the session's thread, after this call has
  // returned. Called from any thread: the update job's worker posts the
  // end of its job. Work still waiting when the view goes may never run.
  virtual void Post(std::function<void()> work) = 0;
  // An update step ended as `report`; the next one is due `next_ms` later,
  // or none is when `next_ms` is negative (the showing ends, or a preview
  // has a set now).
  virtual void UpdateEnded(const UpdateReport& report, int next_ms) = 0;

 protected:
  ~SaverView() = default;
};

// What a showing is: the saver itself, or a preview that only shows.
enum class Showing { kSaver, kPreview };

class SaverSession {
 public:
  // `cycle` is the update job's work; `random` draws the spread of the
  // periods between updates and of the waits after failures; tests give
  // fakes of both.
  SaverSession(const SaverSettings& settings, const TransferSetup& transfer,
               DataFolder& folder, SaverView& view,
               UpdateJob::Cycle cycle = RunUpdateCycle,
               RandomSource random = SystemRandom);
  SaverSession(const SaverSession&) = delete;
  SaverSession& operator=(const SaverSession&) = delete;

  // The showing begins: m_nCurPage is -1, the page list is that of the set
  // on show when it has pages, IDT_SHOW runs at 1000 ms and, unless
  // `showing` is a preview of a folder that holds a complete set,
  // IDT_UPDATE at 10 ms. A preview that updates does so until the folder
  // holds a complete set, its own or another saver's, then gives the update
  // lock back.
  void Start(Showing showing = Showing::kSaver);
  // Timer `id` of the view fired: IDT_UPDATE runs an update step (and
  // stops the timer until the step has ended), IDT_SHOW a show step (and
  // sets the timer again to the show period). Other ids do nothing.
  void OnTimer(int id);
  // The showing ends: both timers are stopped and an update step in
  // progress is cancelled, waited for (its transfers give up within about
  // 100 ms) and finished: a cycle that completed before the cancel still
  // brings its set, a cancelled one leaves no target, and the view hears of
  // it with no next update. Its hand-back, if it comes, does nothing.
  void End();
  // The monitors have been powered down (`dark`) or have come back; call
  // between Start and End, at a change. Going dark stops IDT_SHOW and has
  // the view show nothing, so nothing is painted that nobody sees; coming
  // back runs a show step at once and sets IDT_SHOW to the show period
  // again. A call that changes nothing does nothing. IDT_UPDATE is left
  // alone: updates go on in the dark.
  void SetScreenDark(bool dark);

  // One update step: nothing while one runs or in a preview of a folder
  // that holds a complete set; while another saver holds the update lock
  // only sets IDT_UPDATE again (UpdatePeriodMs); when the lock cannot be
  // taken for another reason (DataFolder::TryTakeUpdateLock) or the job
  // cannot start its worker, ends as a failed step; else, having reloaded
  // the page list if another saver had switched the set on show, starts the
  // job into the next data directory on a snapshot of the settings taken
  // now. The folder switches to the job's set only when it is complete.
  void RunUpdate();
  // One show step: follows the set on show when another saver has switched
  // it, then shows the next entry of the page list (from the highest-named
  // page down, wrapping; the first after a switch), or the default page
  // while the list is empty. It runs while an update step runs too: the
  // update writes into another directory.
  void ShowNextPage();

  bool IsUpdating() const { return job_.IsUpdating(); }
  const PageList& pages() const { return pages_; }

 private:
  // The hand-back of the job: once its cycle has returned, the rest of the
  // update step, then IDT_UPDATE is set again, counted from now: to
  // UpdatePeriodMs after a switch or an unchanged set, else to RetryPeriodMs
  // after one more failure; a preview whose folder now holds a complete set
  // sets it no more. Then the view hears of the end and of that wait.
  // Nothing without a job under way, nor while its cycle still runs, so that
  // a hand-back that comes late (after End) never finishes a later job or
  // waits for it.
  void OnJobDone();
  // An update step that could not start its job, for `why`: told to the
  // view as a failure, and tried again as failed updates are.
  void FailStep(const std::string& why);
  // The rest of an update step whose job gave `result`, and how it ended.
  UpdateReport EndUpdate(const CycleOutcome& result);
  // Whether this showing runs update steps: the saver always, a preview
  // while its folder holds no complete set.
  bool Updates() const;
  // A show step, then IDT_SHOW set again to the show period.
  void ShowStep();
  // Shows again the page of the list last shown, or the default page when
  // none has been.
  void ShowCurrentPage();

  const SaverSettings& settings_;
  const TransferSetup& transfer_;
  DataFolder& folder_;
  SaverView& view_;
  const RandomSource random_;
  PageList pages_;
  int target_ = -1;   // the data directory of the job under way
  int failures_ = 0;  // updates in a row that brought no new set
  Showing showing_ = Showing::kSaver;
  bool dark_ = false;  // the monitors are powered down
  // What a posted hand-back finds: the session while it exists. Read and
  // released on the session's thread only.
  const std::shared_ptr<SaverSession*> self_ =
      std::make_shared<SaverSession*>(this);
  // Last, so that its worker, which posts through view_ with self_, is
  // joined before anything else goes.
  UpdateJob job_;
};

#endif  // TALVENNA_CORE_SAVER_SESSION_H_
