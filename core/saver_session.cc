#include "core/saver_session.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace {

constexpr int kFirstUpdateMs = 10;
constexpr int kFirstShowMs = 1000;
constexpr int kMinShowSeconds = 1;
constexpr int kMinDownloadSeconds = 60;
constexpr int64_t kFirstRetryMs = 60 * 1000;
constexpr double kRetrySpread = 0.2;
// Below 15 minutes a period is exact: a user who sets a short one is
// watching the site, not one of many savers asking it.
constexpr int32_t kMinSpreadPeriodSeconds = 15 * 60;
constexpr double kUpdateSpread = 0.05;

// The product is taken in 64 bits: 3,000,000 s would be 3,000,000,000 ms, which is cut to
// INT32_MAX. Zero and negative settings are raised to the minimum first.
int PeriodMs(int32_t seconds, int32_t min_seconds) {
  const int64_t ms = int64_t{std::max(seconds, min_seconds)} * 1000;
  return static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
}

// `ms` times 1 - `fraction` + 2 × `fraction` × `random` for `random` in
// [0, 1), to the nearest ms: drawn evenly within ± `fraction` of `ms`; at
// most INT32_MAX.
int Spread(int64_t ms, double fraction, double random) {
  const double factor =
      1.0 - fraction + 2.0 * fraction * std::clamp(random, 0.0, 1.0);
  return static_cast<int>(std::llround(
      std::min<double>(static_cast<double>(ms) * factor, INT32_MAX)));
}

}  // namespace

int ShowPeriodMs(int32_t seconds) { return PeriodMs(seconds, kMinShowSeconds); }

int DownloadPeriodMs(int32_t seconds) {
  return PeriodMs(seconds, kMinDownloadSeconds);
}

int RetryPeriodMs(int failures, int32_t download_period, double random) {
  const int64_t period = DownloadPeriodMs(download_period);
  int64_t wait = kFirstRetryMs;
  for (int n = 1; n < failures && wait < period; ++n) wait *= 2;
  return Spread(std::min(wait, period), kRetrySpread, random);
}

int UpdatePeriodMs(int32_t download_period, double random) {
  const int period = DownloadPeriodMs(download_period);
  if (download_period < kMinSpreadPeriodSeconds) return period;
  return Spread(period, kUpdateSpread, random);
}

double SystemRandom() {
  static std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

SaverSession::SaverSession(const SaverSettings& settings,
                           const TransferSetup& transfer, DataFolder& folder,
                           SaverView& view, UpdateJob::Cycle cycle,
                           RandomSource random)
    : settings_(settings),
      transfer_(transfer),
      folder_(folder),
      view_(view),
      random_(std::move(random)),
      job_(
          [this, self = std::weak_ptr<SaverSession*>(self_)] {
            view_.Post([self] {
              if (const std::shared_ptr<SaverSession*> session = self.lock())
                (*session)->OnJobDone();
            });
          },
          std::move(cycle)) {}

void SaverSession::Start(Showing showing) {
  showing_ = showing;
  pages_.m_nCurPage = -1;
  if (folder_.SetOnShowIndex() == folder_.m_nCurDataDir)
    pages_.LoadPageList(folder_.CurrentDataDir());
  if (Updates()) view_.SetTimer(IDT_UPDATE, kFirstUpdateMs);
  view_.SetTimer(IDT_SHOW, kFirstShowMs);
}

void SaverSession::OnTimer(int id) {
  switch (id) {
    case IDT_UPDATE:
      // Started again when the step has ended, not while it runs.
      view_.KillTimer(IDT_UPDATE);
      RunUpdate();
      break;
    case IDT_SHOW:
      ShowStep();
      break;
    default:
      break;
  }
}

void SaverSession::RunUpdate() {
  if (job_.IsUpdating() || !Updates()) return;
  const int shown = folder_.m_nCurDataDir;
  std::string why;
  if (!folder_.TryTakeUpdateLock(&why)) {
    if (why.empty()) {
      view_.SetTimer(IDT_UPDATE,
                     UpdatePeriodMs(settings_.m_nDownloadPeriod, random_()));
      return;
    }
    // A folder that cannot be locked is a failed update, not a busy one.
    FailStep(why);
    return;
  }
  // Taking the lock over reads the set on show afresh.
  if (folder_.m_nCurDataDir != shown)
    pages_.LoadPageList(folder_.CurrentDataDir());
  target_ = folder_.NextDataDirIndex();
  CycleInput input = CycleInputOf(settings_, transfer_);
  // The page list is that of the set on show whenever there is one (the
  // start, the take-over above, following and switching load it), so the
  // worker need not read the folder to learn it.
  if (!pages_.m_astrPages.empty()) input.set_on_show = folder_.CurrentDataDir();
  if (!job_.Start(std::move(input), folder_.m_strDataDirs[target_], &why)) {
    FailStep(folder_.m_strDataDirs[target_] + ": " + why);
    target_ = -1;
  }
}

void SaverSession::FailStep(const std::string& why) {
  const int next_ms =
      RetryPeriodMs(++failures_, settings_.m_nDownloadPeriod, random_());
  view_.SetTimer(IDT_UPDATE, next_ms);
  view_.UpdateEnded({UpdateEnd::kFailed, why}, next_ms);
}

void SaverSession::OnJobDone() {
  if (!job_.HasReturned()) return;
  CycleOutcome result;
  job_.Finish(false, &result);
  const UpdateReport report = EndUpdate(result);
  int next_ms = -1;
  // A set on show found unchanged is as up to date as a new one.
  if (report.end == UpdateEnd::kOk || report.end == UpdateEnd::kUnchanged) {
    failures_ = 0;
    next_ms = UpdatePeriodMs(settings_.m_nDownloadPeriod, random_());
  } else {
    next_ms =
        RetryPeriodMs(++failures_, settings_.m_nDownloadPeriod, random_());
  }
  if (Updates()) {
    view_.SetTimer(IDT_UPDATE, next_ms);
  } else {
    // A preview that has its set updates no more: the savers that update
    // must not find the lock taken while it stays open.
    next_ms = -1;
    folder_.ReleaseUpdateLock();
  }
  view_.UpdateEnded(report, next_ms);
}

void SaverSession::End() {
  view_.KillTimer(IDT_UPDATE);
  view_.KillTimer(IDT_SHOW);
  CycleOutcome result;
  if (job_.Finish(true, &result)) view_.UpdateEnded(EndUpdate(result), -1);
}

void SaverSession::SetScreenDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  // Nothing wakes for the show while dark; the show timer is not merely
  // ignored.
  if (dark_) {
    view_.KillTimer(IDT_SHOW);
    view_.ShowNothing();
    return;
  }
  ShowStep();
}

UpdateReport SaverSession::EndUpdate(const CycleOutcome& result) {
  // Only renames on this thread, so that input ends the saver at once
  // whatever the size of the set that goes; the next cycle, on the worker,
  // deletes what was moved aside.
  const CycleOutcome update =
      folder_.SwitchAfterUpdate(target_, result, &pages_, Cleanup::kLater);
  target_ = -1;
  return ReportOf(update);
}

bool SaverSession::Updates() const {
  return showing_ == Showing::kSaver || folder_.SetOnShowIndex() < 0;
}

void SaverSession::ShowStep() {
  ShowNextPage();
  view_.SetTimer(IDT_SHOW, ShowPeriodMs(settings_.m_nShowPeriod));
}

void SaverSession::ShowCurrentPage() {
  const int i = pages_.m_nCurPage;
  if (i < 0 || i >= static_cast<int>(pages_.m_astrPages.size())) {
    view_.ShowDefaultPage();
    return;
  }
  view_.ShowPage(folder_.CurrentDataDir() + "/" + pages_.m_astrPages[i]);
}

void SaverSession::ShowNextPage() {
  // An update writes into another directory than the one on show, so the
  // set on show goes on while it runs.
  if (!folder_.HoldsUpdateLock() && folder_.FollowSetOnShow())
    pages_.LoadPageList(folder_.CurrentDataDir());
  if (!pages_.m_astrPages.empty()) pages_.m_nCurPage = pages_.NextPageIndex();
  ShowCurrentPage();
}
