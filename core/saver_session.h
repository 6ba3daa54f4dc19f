// SaverSession: the rules of one showing of the saver, with no toolkit.
//
// A showing starts (Start) with the page list of the set on show, when it
// has pages, and two timers: the first update 10 ms later and the first
// show step 1 s later. Each show step (IDT_SHOW) shows the default page
// while the list is empty (no complete set exists), else the next entry of
// the list, which runs from the highest-named page down and wraps, also
// while an update step runs: the update writes into another directory, and
// the switch to its set happens between show steps; then the next show
// step comes one show period later. Each update step (IDT_UPDATE) starts a job
// (core/update_job.h) into the next data directory; when it is done
// the folder switches to the new set only when it is complete, the next show
// step starts again from the first entry of the new list, and the next update
// comes one download period after the step ended, not after it started.
// With a download period of 15 minutes or more, each such period is drawn
// within ±5 % of the setting (UpdatePeriodMs), so that savers that started
// in the same minute (a power cut, machines going idle at the same hour)
// drift apart instead of asking the site together every period for ever;
// a shorter period is kept exact. An update that failed or brought no page
// is tried again sooner: 60 s after the step ended, doubling with each
// failure in a row up to the download period, each wait drawn within
// ±20 % of that, so that savers that failed together (a site down, a power
// cut) do not all come back in the same second. Periods are bounded: at
// least 1 s between show steps and 60 s between updates, at most
// INT32_MAX ms.
//
// A preview (Showing::kPreview: the saver in a screen-saver settings
// program's small window) of a data folder that holds a complete set shows
// it and never updates: no IDT_UPDATE, no update lock taken, nothing
// written into the data folder. One of a folder that holds no complete set
// (a new user's first preview) updates as the saver does until the folder
// holds one, its own or another saver's, and then only shows, having given
// the update lock back. Either
// follows the set on show when a saver that updates switches it.
//
// While the monitors are powered down (SetScreenDark), the view shows
// nothing, no show step runs and IDT_SHOW is stopped, so that nothing is
// painted that nobody sees and a saver left on all night costs next to
// nothing; when they come back, the next show step comes at once. Updates
// go on in the dark.
//
// Several savers may show the same data folder (a screen-saver daemon
// starts one per monitor). Only the one holding the folder's update lock
// runs update steps; the others try to take the lock at each of their
// update steps and, at each show step, follow the folder when another
// saver has switched it to a new set. The one that takes the lock reads
// the set on show afresh and reloads its list when another saver had
// switched it. A lock that cannot be taken for another reason (the folder
// cannot be made, the lock file cannot be opened, the folder is refused:
// DataFolder::TryTakeUpdateLock) is a failed update step, told to the view
// with its reason and tried again as a failed update is; so is a job whose
// worker thread cannot start, which leaves later steps free to try again.
//
// An end (End) during an update step cancels the job, waits for it (its
// transfers give up within about 100 ms) and finishes the step: a cycle
// that completed before the cancel still brings its set, a cancelled one
// leaves no target; the set on show stays.
//
// No step walks the file system on this thread: a target that failed is
// deleted by the job's worker before the job returns (RunUpdateCycle), and
// what goes here (the old set, a cancelled target) is only moved aside in
// one rename (Cleanup::kLater), so input ends the saver within a fraction
// of a second however large the set; the next cycle, on the worker,
// deletes it (DiscardTree, platform/dir_ops.h).
//
// The session speaks outward only through a SaverView (the window that
// shows pages and keeps timers); it keeps no clock of its own: time
// passes as the view's timers fire, and the view tells it when the
// monitors go dark or come back. The view calls OnTimer when a timer it
// was given fires. The session owns its update from start to hand-back:
// it starts the job, naming the set on show from its own page list, and
// the job's worker posts the end back through the view (SaverView::Post),
// where the session finishes the step on its own thread.
//
// Ownership: the session owns the page list and the update job; the
// settings, the data folder and the view are borrowed and must outlive
// it. A hand-back that the view runs after the session has gone, or after
// End, does nothing.
//
// Thread: one thread (the UI thread) for every member.
//
// Every update step that ends, a cancelled one included, is told to the
// view (UpdateEnded) with when the next one is due, on this thread.
//
// Failure: a failed update leaves everything on show as it was; it is
// reported to the view, nothing else.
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
// seconds: at least 1 s for the show period and 60 s for the download
// period (a shorter one would change pages or hit the server back to back),
// at most INT32_MAX ms.
int ShowPeriodMs(int32_t seconds);
int DownloadPeriodMs(int32_t seconds);

// The wait before the next try after `failures` failed updates in a row
// (1 or more): 60 s, doubled for each failure after the first, at most
// DownloadPeriodMs(`download_period`), times 0.8 + 0.4 × `random` for
// `random` in [0, 1), to the nearest ms; at most INT32_MAX ms.
int RetryPeriodMs(int failures, int32_t download_period, double random);

// The wait before the next update step after one that brought a new set
// or found the update lock taken: DownloadPeriodMs(`download_period`), and
// for a `download_period` of 15 minutes (900 s) or more that times
// 0.95 + 0.1 × `random` for `random` in [0, 1), to the nearest ms; at most
// INT32_MAX ms.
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
  // IDT_UPDATE at 10 ms.
  void Start(Showing showing = Showing::kSaver);
  // Timer `id` of the view fired: IDT_UPDATE runs an update step (and
  // stops the timer until the step has ended), IDT_SHOW a show step (and
  // sets the timer again to the show period). Other ids do nothing.
  void OnTimer(int id);
  // The showing ends: both timers are stopped and an update step in
  // progress is cancelled and finished (see above), and told to the view
  // with no next update; its hand-back, if it comes, does nothing.
  void End();
  // The monitors have been powered down (`dark`) or have come back; call
  // between Start and End, at a change. Going dark stops IDT_SHOW and has
  // the view show nothing; coming back shows again the page that was on
  // show while an update step runs, runs a show step at once and sets
  // IDT_SHOW to the show period again. A call that changes nothing does
  // nothing. IDT_UPDATE is left alone.
  void SetScreenDark(bool dark);

  // One update step: nothing while one runs or in a preview of a folder
  // that holds a complete set; while another holds the update lock only
  // sets IDT_UPDATE again (UpdatePeriodMs); when the lock cannot be taken
  // for another reason, ends as a failed step (see above); else starts the
  // job into the next data directory on a snapshot of the settings taken
  // now.
  void RunUpdate();
  // One show step (see above).
  void ShowNextPage();

  bool IsUpdating() const { return job_.IsUpdating(); }
  const PageList& pages() const { return pages_; }

 private:
  // The hand-back of the job: once its cycle has returned, the rest of the
  // update step, then IDT_UPDATE is set again: to the next download period
  // after a switch or when the cycle found the set on show unchanged
  // (UpdatePeriodMs), else to the wait after one more failure
  // (RetryPeriodMs); a preview whose folder now holds a complete set sets
  // it no more. Then the view hears of the end and of that wait. Nothing
  // without a job under way, nor while its cycle still runs, so that a
  // hand-back that comes late (after End) never finishes a later job or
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
