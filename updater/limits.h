// The bounds of one update cycle: whatever a feed, a template or a server
// sends, one cycle reads, holds and writes at most this much, and no
// transfer runs for ever. Each bound lies far above any real feed (a few
// hundred items of a few pictures each); reaching one fails the cycle
// cleanly, as any other failure does (updater/update_cycle.h).
#ifndef TALVENNA_UPDATER_LIMITS_H_
#define TALVENNA_UPDATER_LIMITS_H_

#include <cstdint>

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
  uint64_t cycle_bytes = kMaxCycleBytes;
  uint64_t cycle_files = kMaxCycleFiles;
};

#endif  // TALVENNA_UPDATER_LIMITS_H_
