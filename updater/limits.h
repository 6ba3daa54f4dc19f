// The bounds of one update cycle, so that whatever a feed, a template or a
// server sends, one cycle reads, holds and writes at most this much and
// neither a transfer nor the cycle runs for ever; README's "Bounds of one
// download" gives each to the user. Reaching one fails the cycle cleanly, as
// any other failure does (updater/update_cycle.h).
#ifndef TALVENNA_UPDATER_LIMITS_H_
#define TALVENNA_UPDATER_LIMITS_H_

#include <cstdint>
#include <functional>
#include <string>

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// The feed or the template, as downloaded.
inline constexpr uint64_t kMaxDocumentBytes = 64 * kMiB;
// One picture, style sheet or linked file.
inline constexpr uint64_t kMaxResourceBytes = 128 * kMiB;
// One page as written, the template filled with one item.
inline constexpr uint64_t kMaxPageBytes = 64 * kMiB;
// One transfer from its start to its last byte, however steadily the
// bytes come.
inline constexpr long kMaxTransferSeconds = 30 * 60;
// One whole cycle from its start to its last page, however many transfers
// each keep within their own bound.
inline constexpr long kMaxCycleSeconds = 30 * 60;
// Everything one cycle writes: bytes of all files, and files and folders.
inline constexpr uint64_t kMaxCycleBytes = 2048 * kMiB;
inline constexpr uint64_t kMaxCycleFiles = 100'000;

// The bounds one cycle runs under; the defaults are the constants above.
// Tests lower them to reach them quickly.
struct CycleLimits {
  uint64_t document_bytes = kMaxDocumentBytes;
  uint64_t resource_bytes = kMaxResourceBytes;
  uint64_t page_bytes = kMaxPageBytes;
  long transfer_seconds = kMaxTransferSeconds;
  long cycle_seconds = kMaxCycleSeconds;
  uint64_t cycle_bytes = kMaxCycleBytes;
  uint64_t cycle_files = kMaxCycleFiles;
};

// What a file or folder taken from the budget is, for the cycle's
// progress: a folder; a document (the feed, the template, a page); a
// picture or any other resource of a page.
enum class FileKind { kFolder, kDocument, kPicture };

// How far one cycle has come: the documents and pictures taken so far,
// transfers under way included, and the bytes written.
struct CycleProgress {
  uint64_t documents = 0;
  uint64_t pictures = 0;
  uint64_t bytes = 0;
};
// Told of every change of the progress, on the cycle's thread, within the
// call that took it; it must return quickly.
using ProgressSink = std::function<void(const CycleProgress&)>;

// What one cycle may still write, shared by every transfer and page of
// it: bytes of all files, and files and folders (each transfer counts as a
// file, whether or not its answer makes one). Once a bound is reached the
// budget stays spent, with the first reason. What it takes is its progress,
// which it tells `progress` (may be empty).
//
// Thread: one cycle on one thread.
class WriteBudget {
 public:
  explicit WriteBudget(const CycleLimits& limits, ProgressSink progress = {});

  // Takes one file or folder of `kind` to be made at `path`; false when
  // none is left, which spends the budget.
  bool TakeFile(const std::string& path, FileKind kind = FileKind::kFolder);
  // The most bytes one file may still get: `limit`, or what is left when
  // that is less.
  uint64_t BytesFor(uint64_t limit) const;
  // Takes `n` bytes to be written to `path`; false, taking nothing, when
  // they are more than is left, which spends the budget.
  bool TakeBytes(const std::string& path, uint64_t n);
  // Spends the budget because `path` would have passed the byte bound.
  void SpendBytes(const std::string& path);

  bool spent() const { return !reason_.empty(); }
  const CycleProgress& progress() const { return taken_; }
  // "<path>: over N bytes written in one cycle" or "<path>: over N files
  // and folders in one cycle"; "" while not spent.
  const std::string& reason() const { return reason_; }

 private:
  const CycleLimits limits_;
  uint64_t bytes_left_;
  uint64_t files_left_;
  std::string reason_;
  const ProgressSink progress_;
  CycleProgress taken_;
};

#endif  // TALVENNA_UPDATER_LIMITS_H_
