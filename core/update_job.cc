#include "core/update_job.h"

#include "core/data_folder.h"

UpdateResult RunUpdateCycle(const CycleInput& input, const std::string& dir) {
  CycleInput cycle = input;
  cycle.set_on_show = DataFolder::SetOnShowBeside(dir);
  UpdateResult result;
  UpdateContent(cycle, dir, &result.reason, &result.kind);
  return result;
}

UpdateJob::UpdateJob(Notify notify, Cycle cycle)
    : notify_(std::move(notify)), cycle_(std::move(cycle)) {}

UpdateJob::~UpdateJob() {
  UpdateResult ignored;
  Finish(true, &ignored);
}

bool UpdateJob::Start(CycleInput input, std::string dir) {
  if (m_bUpdating) return false;
  m_bUpdating = true;
  cancel_ = false;
  input_ = std::move(input);
  input_.cancel = &cancel_;
  dir_ = std::move(dir);
  worker_ = std::thread([this] {
    result_ = cycle_(input_, dir_);
    if (notify_) notify_();
  });
  return true;
}

bool UpdateJob::Finish(bool cancel, UpdateResult* result) {
  if (!m_bUpdating) return false;
  if (cancel) cancel_ = true;
  worker_.join();
  m_bUpdating = false;
  *result = std::move(result_);
  return true;
}
