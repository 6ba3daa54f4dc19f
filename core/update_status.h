// The record of the last update that ended, and the line a saver writes
// when one fails, so that a user can learn why there is no news without
// running a download by hand. Both, and where the record lives, are
// README's "Why there is no news": the state store (platform/win_app.h),
// section "Status" of the application, replaced whole by every update that
// ends; an update that never started writes nothing.
//
// Thread: any one thread at a time; the saver calls it on its UI thread,
// where the update step ends, never from the worker.
//
// Failure: nothing throws. A record that cannot be written is left as it
// was; one that is missing or damaged reads as none.
#ifndef TALVENNA_CORE_UPDATE_STATUS_H_
#define TALVENNA_CORE_UPDATE_STATUS_H_

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "updater/cycle_types.h"

// How an update ended: a new set, the set on show found unchanged, a
// failure (a bound reached and a feed without items included), or cut
// short by the end of the saver.
enum class UpdateEnd { kOk, kUnchanged, kFailed, kCancelled };

// "ok", "unchanged", "failed", "cancelled": the record's words.
const char* UpdateEndName(UpdateEnd end);

// The end of one update and why it failed ("" unless kFailed).
struct UpdateReport {
  UpdateEnd end = UpdateEnd::kFailed;
  std::string reason;
};

// The end of an update as the folder settled it (`update`,
// DataFolder::SettleTarget): a failure (a feed without an item and a bound
// reached included) with the cycle's reason.
UpdateReport ReportOf(const CycleOutcome& update);

using WallTime = std::chrono::system_clock::time_point;

// The record: a report, when the update ended, and when the next is due.
struct UpdateStatus {
  UpdateReport report;
  WallTime at;
  std::optional<WallTime> next;  // unknown when empty
};

// Replaces the record of `app_name` with `status`; false, changing
// nothing, when it cannot be written.
bool WriteUpdateStatus(const std::string& app_name, const UpdateStatus& status);
// The record of `app_name`; empty when there is none or it is damaged.
std::optional<UpdateStatus> ReadUpdateStatus(const std::string& app_name);

// `t` in local time: "2027-01-04 10:42:07".
std::string LocalTimeText(WallTime t);

// The saver's line for a failed update, without the line break:
// "<app name>: <at>: update failed: <reason>; next try at <next>", every
// time local, <next> only the time of day when it falls on the day of
// <at>, the reason made one line (OneLine, platform/text.h); without a
// next try it ends after the reason.
std::string FailureLine(const std::string& app_name,
                        const UpdateStatus& status);

// The saver's reporter: records every update that ends and writes the
// failure line of each failed one to `err` (standard error).
class UpdateReporter {
 public:
  using Clock = std::function<WallTime()>;
  UpdateReporter(std::string app_name, FILE* err,
                 Clock clock = std::chrono::system_clock::now);

  // An update ended as `report` now; the next is due `next_ms` from now,
  // or unknown when `next_ms` is negative.
  void Report(const UpdateReport& report, int next_ms);

 private:
  const std::string app_name_;
  FILE* const err_;
  const Clock clock_;
};

#endif  // TALVENNA_CORE_UPDATE_STATUS_H_
