#include "core/update_job.h"

#include <system_error>

#include "core/data_folder.h"
#include "updater/update_cycle.h"

CycleOutcome RunUpdateCycle(const CycleInput& input, const std::string& dir) {
  const CycleOutcome result = UpdateContent(input, dir);
  DataFolder::DropFailedTarget(dir, result.end);
  return result;
}

UpdateJob::UpdateJob(Notify notify, Cycle cycle)
    : notify_(std::move(notify)), cycle_(std::move(cycle)) {}

UpdateJob::~UpdateJob() {
  CycleOutcome ignored;
  Finish(true, &ignored);
}

bool UpdateJob::Start(CycleInput input, std::string dir, std::string* why) {
  if (why) why->clear();
  if (m_bUpdating) return false;
  cancel_ = false;
  returned_ = false;
  input_ = std::move(input);
  input_.cancel = &cancel_;
  dir_ = std::move(dir);
  // The flag is set only once the worker exists: a job that never started
  // must not stop every later one.
  try {
    worker_ = std::thread([this] {
      result_ = cycle_(input_, dir_);
      returned_ = true;
      if (notify_) notify_();
    });
  } catch (const std::system_error& e) {
    if (why) *why = "the update cannot start: " + e.code().message();
    return false;
  }
  m_bUpdating = true;
  return true;
}

bool UpdateJob::Finish(bool cancel, CycleOutcome* result) {
  if (!m_bUpdating) return false;
  if (cancel) cancel_ = true;
  worker_.join();
  m_bUpdating = false;
  *result = std::move(result_);
  return true;
}
