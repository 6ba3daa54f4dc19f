// The values an update cycle is given and gives back (updater/update_cycle.h
// runs it): what it reads, copied from the settings before it starts, and
// how it ended. Plain values, so that the settings and the data folder
// name them without the cycle's transfers.
#ifndef TALVENNA_UPDATER_CYCLE_TYPES_H_
#define TALVENNA_UPDATER_CYCLE_TYPES_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/transfer_options.h"
#include "updater/formats.h"
#include "updater/limits.h"

// Everything one cycle reads, copied from the settings before it starts.
struct CycleInput {
  std::string rss_url;             // the feed address; must be an http: address
  std::string template_url;        // the configured template address
  bool template_from_rss = false;  // a <template> element of the feed wins
  Presentation presentation;
  TransferOptions transfer;
  const std::atomic<bool>* cancel = nullptr;  // optional; outlives the call
  CycleLimits limits;
  // The private HTTP cache: its folder ("" for none), its bound (0 for
  // the default, platform/http_cache.h), and the longest that a stored
  // resource counts as fresh (the download period: a picture fresh past it
  // would stand in for the next download unasked; 0 asks for every one).
  std::string cache_folder;
  uint64_t cache_bytes = 0;
  int64_t cache_fresh_sec = 0;
  // The data directory of the set on show, "" for none.
  std::string set_on_show;
  // Told of the cycle's progress as its budget counts it (WriteBudget,
  // updater/limits.h); may be empty.
  ProgressSink progress;
};

// How a cycle ended: complete; with the set on show found unchanged (every
// answer came from the cache and the set built is the same, left
// incomplete for the caller to delete); with every step done for a feed
// that holds no item, so that no set was made; failed, cancelled, or failed
// first at one of its bounds (a document, a resource, a page or a transfer
// over its bound, the cycle's budget spent or its time over).
enum class CycleEnd {
  kOk,
  kUnchanged,
  kNoItems,
  kFailed,
  kCancelled,
  kBoundReached
};

// The end of one cycle and, unless it is kOk, kUnchanged or kNoItems, why:
// "<address or path>: <reason>", or exactly "cancelled". The same value,
// once the data folder has settled the target (DataFolder::SettleTarget,
// core/data_folder.h), is the end of the whole update.
struct CycleOutcome {
  CycleEnd end = CycleEnd::kFailed;
  std::string reason;
  bool ok() const { return end == CycleEnd::kOk; }
};

#endif  // TALVENNA_UPDATER_CYCLE_TYPES_H_
