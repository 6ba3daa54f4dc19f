#include "core/update_status.h"

#include <time.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/protect.h"
#include "platform/text.h"
#include "platform/win_app.h"

namespace {

constexpr char kSection[] = "Status";
constexpr char kEndEntry[] = "End";
constexpr char kTimeEntry[] = "Time";
constexpr char kReasonEntry[] = "Reason";
constexpr char kNextEntry[] = "Next";
// Local time with its offset from UTC, so that the record reads back the
// same instant whatever the time zone of the reader.
constexpr char kStoredTime[] = "%Y-%m-%dT%H:%M:%S%z";

struct tm LocalTm(WallTime t) {
  const time_t seconds = std::chrono::system_clock::to_time_t(t);
  struct tm local;
  localtime_r(&seconds, &local);
  return local;
}

std::string Format(WallTime t, const char* format) {
  const struct tm local = LocalTm(t);
  char text[64];
  const size_t n = strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

std::optional<WallTime> ParseStored(const std::string& text) {
  struct tm parsed;
  memset(&parsed, 0, sizeof parsed);
  const char* end = strptime(text.c_str(), kStoredTime, &parsed);
  if (!end || *end != '\0') return std::nullopt;
  const long offset = parsed.tm_gmtoff;
  const time_t utc = timegm(&parsed);
  if (utc == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(utc - offset);
}

std::optional<UpdateEnd> EndNamed(const std::string& name) {
  for (UpdateEnd end : {UpdateEnd::kOk, UpdateEnd::kUnchanged,
                        UpdateEnd::kFailed, UpdateEnd::kCancelled})
    if (name == UpdateEndName(end)) return end;
  return std::nullopt;
}

}  // namespace

const char* UpdateEndName(UpdateEnd end) {
  switch (end) {
    case UpdateEnd::kOk:
      return "ok";
    case UpdateEnd::kUnchanged:
      return "unchanged";
    case UpdateEnd::kFailed:
      return "failed";
    case UpdateEnd::kCancelled:
      return "cancelled";
  }
  return "failed";
}

UpdateReport ReportOf(const CycleOutcome& update) {
  switch (update.end) {
    case CycleEnd::kOk:
      return {UpdateEnd::kOk, ""};
    case CycleEnd::kUnchanged:
      return {UpdateEnd::kUnchanged, ""};
    case CycleEnd::kCancelled:
      return {UpdateEnd::kCancelled, ""};
    case CycleEnd::kNoItems:
    case CycleEnd::kFailed:
    case CycleEnd::kBoundReached:
      break;
  }
  return {UpdateEnd::kFailed, update.reason};
}

bool WriteUpdateStatus(const std::string& app_name,
                       const UpdateStatus& status) {
  const std::vector<ProfileValue> values = {
      {kEndEntry, UpdateEndName(status.report.end)},
      {kTimeEntry, Format(status.at, kStoredTime)},
      {kReasonEntry, status.report.reason},
      {kNextEntry, status.next ? Format(*status.next, kStoredTime) : ""},
  };
  return WriteStateValues(kProductKey, app_name, kSection, values);
}

std::optional<UpdateStatus> ReadUpdateStatus(const std::string& app_name) {
  auto read = [&app_name](const char* entry) {
    return GetStateString(kProductKey, app_name, kSection, entry, "");
  };
  const std::optional<UpdateEnd> end = EndNamed(read(kEndEntry));
  const std::optional<WallTime> at = ParseStored(read(kTimeEntry));
  if (!end || !at) return std::nullopt;
  UpdateStatus status;
  status.report = {*end, read(kReasonEntry)};
  status.at = *at;
  status.next = ParseStored(read(kNextEntry));
  return status;
}

std::string LocalTimeText(WallTime t) { return Format(t, "%Y-%m-%d %H:%M:%S"); }

std::string FailureLine(const std::string& app_name,
                        const UpdateStatus& status) {
  std::string line = app_name + ": " + LocalTimeText(status.at) +
                     ": update failed: " + OneLine(status.report.reason);
  if (!status.next) return line;
  const std::string next = LocalTimeText(*status.next);
  const bool same_day =
      next.compare(0, 10, LocalTimeText(status.at), 0, 10) == 0;
  return line + "; next try at " + (same_day ? next.substr(11) : next);
}

UpdateReporter::UpdateReporter(std::string app_name, FILE* err, Clock clock)
    : app_name_(std::move(app_name)), err_(err), clock_(std::move(clock)) {}

void UpdateReporter::Report(const UpdateReport& report, int next_ms) {
  UpdateStatus status;
  status.report = report;
  status.at = clock_();
  if (next_ms >= 0)
    status.next = status.at + std::chrono::milliseconds(next_ms);
  WriteUpdateStatus(app_name_, status);
  if (report.end != UpdateEnd::kFailed || !err_) return;
  fprintf(err_, "%s\n", FailureLine(app_name_, status).c_str());
  fflush(err_);
}
