// The HTTP fetcher: one plain-HTTP GET into a file of the running cycle,
// whatever scheme the caller's address had, under the cycle's transfer
// policy and bounds (updater/cycle_context.h); the transfer itself is the
// HTTP client's (platform/http_client.h has its whole contract).
//
// Ownership: the caller owns the policy and all it points to, and the
// directory handle; the call only makes the one file.
//
// Thread: any; the call blocks until the transfer ends. The policy is only
// read, but for its connections, which one thread at a time may use, and
// its context's budget; the cancel flag may be set from another thread
// meanwhile.
//
// Failure: never throws; the Failure returned says why (DownloadFile).
#ifndef TALVENNA_UPDATER_FETCHER_H_
#define TALVENNA_UPDATER_FETCHER_H_

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/http_cache.h"
#include "platform/http_client.h"
#include "platform/transfer_options.h"
#include "updater/cycle_context.h"
#include "updater/limits.h"

// What every transfer of one cycle shares.
struct FetchPolicy {
  // Its credentials offered, when a server asks, only to the hosts in
  // `auth_hosts` (compared without regard to case).
  TransferOptions transfer;
  std::vector<std::string> auth_hosts;
  long transfer_timeout_sec = kMaxTransferSeconds;  // the whole transfer
  uint64_t max_body_bytes = kMaxResourceBytes;
  // Optional: the cycle's cancel flag, budget and deadline. Nothing is sent
  // once its check fails; a transfer takes one file from the budget first
  // and gets at most the bytes left as its maximum, and what it wrote, also
  // on failure, is taken from it; one that runs out of either spends the
  // budget. The transfer gives up when the deadline passes.
  const CycleContext* context = nullptr;
  // Optional: the private HTTP cache (platform/http_cache.h) that may answer
  // the transfer, which then counts against the same bounds as one from the
  // server. The call stores nothing in it: a 200 answer's entry is for the
  // caller to store from the local file (`outcome->answer`).
  HttpCache* cache = nullptr;
  // Optional: the connections the cycle's transfers keep open for each
  // other (HttpConnections, platform/http_client.h).
  HttpConnections* connections = nullptr;
  // The longest a stored answer counts as fresh (HttpGetRequest).
  int64_t max_fresh_sec = std::numeric_limits<int64_t>::max();
  // What a transfer counts as in the budget's progress.
  FileKind kind = FileKind::kPicture;

  bool cancelled() const { return context && context->cancelled(); }
};

// Gets `object` from `server`:`port` into `local_path` in the directory
// open as `dir_fd` (AT_FDCWD takes it as a path), so that the file lands in
// the folder the caller opened whatever its path names meanwhile. No
// failure when the answer had status 200 and its whole body was written and
// the file closed, or the answer came from the cache: its body then goes
// into the file as a copy, or with `keep_stored` stays in its entry, which
// `outcome->stored` holds, and no file is made. `*outcome` (may be null,
// not with `keep_stored`) gets the HTTP client's outcome.
//
// `object` goes out as it stands, but for a blank, which goes out as %20 as
// browsers send it; a control byte in it fails the call before anything is
// sent. Only status 200 counts: any other answer leaves the file system
// untouched, and a transfer that breaks after the head leaves what arrived
// in the closed file. The file is made anew (platform/new_file.h): whatever
// has its name fails the call and stays as it was, a link of either kind
// above all, except that with `replace_lone_file` a regular file that no
// other name links to, a copy the caller made before, gives way.
//
// A failure is "<address>: <reason>", the address being the one requested
// and the reason one of the HTTP client's; of kind kBound when a body or a
// transfer passed its own bound. The cycle's bounds fail with their own
// reasons, of kind kBound: the budget's ("<address>: over N bytes written
// in one cycle", "<address>: over N files and folders in one cycle") and
// the deadline's ("<dir>: cycle over N s"). A set cancel flag fails it as
// Failure::Cancelled().
Failure DownloadFile(const FetchPolicy& policy, int dir_fd,
                     const std::string& local_path, const std::string& server,
                     const std::string& object, uint16_t port,
                     bool replace_lone_file, HttpGetOutcome* outcome = nullptr,
                     bool keep_stored = false);

#endif  // TALVENNA_UPDATER_FETCHER_H_
