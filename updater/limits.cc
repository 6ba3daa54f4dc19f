#include "updater/limits.h"

#include <algorithm>
#include <utility>

WriteBudget::WriteBudget(const CycleLimits& limits, ProgressSink progress)
    : limits_(limits),
      bytes_left_(limits.cycle_bytes),
      files_left_(limits.cycle_files),
      progress_(std::move(progress)) {}

bool WriteBudget::TakeFile(const std::string& path, FileKind kind) {
  if (spent()) return false;
  if (files_left_ == 0) {
    reason_ = path + ": over " + std::to_string(limits_.cycle_files) +
              " files and folders in one cycle";
    return false;
  }
  --files_left_;
  if (kind == FileKind::kFolder) return true;
  ++(kind == FileKind::kDocument ? taken_.documents : taken_.pictures);
  if (progress_) progress_(taken_);
  return true;
}

uint64_t WriteBudget::BytesFor(uint64_t limit) const {
  return std::min(limit, bytes_left_);
}

bool WriteBudget::TakeBytes(const std::string& path, uint64_t n) {
  if (spent()) return false;
  if (n > bytes_left_) {
    SpendBytes(path);
    return false;
  }
  bytes_left_ -= n;
  taken_.bytes += n;
  if (progress_ && n != 0) progress_(taken_);
  return true;
}

void WriteBudget::SpendBytes(const std::string& path) {
  if (spent()) return;
  reason_ = path + ": over " + std::to_string(limits_.cycle_bytes) +
            " bytes written in one cycle";
}
