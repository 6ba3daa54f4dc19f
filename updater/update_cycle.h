// The update cycle: one call turns the site's feed and template into a
// page set in one data directory, fetched only from the public network
// (platform/http_client.h) under the bounds of updater/limits.h, and
// complete (IsCompleteSet, updater/data_dirs.h) only when every step
// succeeded. Start here to follow a download: UpdateContent runs a Cycle,
// whose steps below go in their order.
//
// Ownership: the cycle reads only its CycleInput and the set on show, and
// writes only inside `dir`, the "<dir>.deleting-XXXXXX" folders beside it
// that DiscardTree uses, and the HTTP cache. The stored credentials are
// offered only to the hosts of the feed address and of the template
// address in use; that list lives for one call. Whatever the cycle
// allocated or opened is released on every path.
//
// Thread: any; blocks for the downloads. The input must not change during
// the call, except for the pointee of `cancel`, which any thread may set:
// every loop of the cycle looks at it, so that the cycle ends within a
// fraction of a second, starting no further download and writing no
// further page.
//
// Failure: never throws. The first failure is the cycle's reason,
// "<address or path>: <reason>", with "<dir>: out of memory" when memory ran
// out whatever failed before, or exactly "cancelled" once the flag was set
// (CycleOutcome, updater/cycle_types.h). What a failed cycle leaves in
// `dir` is the caller's to delete; it keeps the working files, so it never
// counts as complete. A cycle that fails and goes on to its end leaves what
// it would have left without a set on show; one that stops early may have
// written less. An address on this machine or in a private network fails
// its step before anything is sent there ("<address>: a private address
// (...)", platform/http_client.h).
#ifndef TALVENNA_UPDATER_UPDATE_CYCLE_H_
#define TALVENNA_UPDATER_UPDATE_CYCLE_H_

#include <cstddef>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "platform/http_cache.h"
#include "platform/http_client.h"
#include "platform/scoped_fd.h"
#include "updater/cycle_context.h"
#include "updater/cycle_types.h"
#include "updater/feed_walk.h"
#include "updater/fetcher.h"
#include "updater/limits.h"
#include "updater/set_writer.h"

// The cycle's last steps on the disk, behind a seam so that a test can
// make them fail. Each returns false with errno telling why.
class FinishingSteps {
 public:
  virtual ~FinishingSteps() = default;
  // Puts the file system that holds the directory `dir_fd` on disk.
  virtual bool Flush(int dir_fd) const;
  // Removes the file `name` of `dir_fd`; one already gone counts as
  // removed.
  virtual bool Remove(int dir_fd, const char* name) const;
};

// What a test puts in place of the cycle's clock and its last steps on the
// disk; each must outlive the call.
struct CycleSeams {
  // The time the cycle's deadline counts in; null for SteadyClock().
  const Clock* clock = nullptr;
  const FinishingSteps* finishing = nullptr;  // null for the real ones
};

// Runs the cycle on `input` into the data directory `dir` (a path without
// a trailing "/"; missing parents are made): kOk when the feed and the
// template were fetched, every reference of the template and of every
// item's description was fetched and rewritten, and every page was
// written; kNoItems ("<feed address>: no item in the feed") when all that
// succeeded for a feed without an item.
CycleOutcome UpdateContent(const CycleInput& input, const std::string& dir,
                           const CycleSeams& seams = {});

// One cycle, step by step; UpdateContent makes one and runs it. Links and
// modes: the path up to `dir` is followed wherever it leads; inside `dir`
// every file and folder is made and opened through the handle of its
// folder without following links (platform/dir_ops.h), so a link met there
// fails that step ("<path or address>: is a link") and what it points to
// is never touched. Every file is made anew (platform/new_file.h): as `dir`
// starts empty, what has a file's name already was put there while the
// cycle ran, and it fails that step ("<path or address>: exists already")
// and stays as it was. Folders get mode 0755 and files 0644 at most,
// whatever the umask.
class Cycle {
 public:
  // The time of the whole cycle (`input.limits.cycle_seconds`, on the
  // seams' clock) runs from here.
  Cycle(const CycleInput& input, std::string dir, const CycleSeams& seams);
  Cycle(const Cycle&) = delete;
  Cycle& operator=(const Cycle&) = delete;

  // Every step in turn, once.
  CycleOutcome Run();

 private:
  // The steps up to the flush that puts the set on disk. A step's returned
  // failure ends the cycle; one that is only noted (Note) lets the
  // remaining pages be written.
  Failure Build();

  // Empties `dir`, moving what it held aside in one rename (DiscardTree,
  // platform/dir_ops.h): a set half deleted under its name could pass for a
  // complete one. A `dir` that cannot be emptied (not a directory, a link
  // say) and one that must not be (EmptyingRefusal, updater/data_dirs.h)
  // end the cycle before anything is fetched.
  Failure EmptyDir();
  // Fetches the feed into index.xml and reads it back. The feed and the
  // template are asked for at every cycle, whatever their answers said of
  // their freshness, so that a change of the site is seen at the next
  // download, and each may hold document_bytes.
  Failure FetchFeed();
  // Takes the template address from the feed when asked
  // (updater/tag_extractor.h), appends the presentation query
  // (updater/formats.h), fetches the template into temp.html and reads it
  // back.
  Failure FetchTemplate();
  // Localizes the template once into TempImages (updater/localizer.h), for
  // every page to share; a failure is noted.
  Failure LocalizeTemplate();
  // Item `n` of the feed: puts the picture markup in front of the
  // description, localizes it into the folder N and writes the page
  // N.html. A failed localization or folder or page write, and a page over
  // page_bytes, are noted; a page is never built past its bound, so
  // placeholders nested through the fill order cost only the counting.
  Failure WriteItem(size_t n, const FeedWalk& item);
  // Puts the set on disk. Every resource and page went through the writer
  // of the set (updater/set_writer.h), which, given a set on show, writes
  // only from where the set built differs from it; a set that the cache
  // built just as the one on show is left incomplete instead, as kUnchanged.
  Failure Flush();
  // Removes index.xml and temp.html, which is what makes the set complete;
  // one that cannot be removed fails the cycle ("<dir>/index.xml: cannot
  // be removed: <reason>").
  Failure RemoveWorkingFiles();

  // Fetches the document at `address`, which must be an http: one, into
  // the working file `name`, offering the credentials to its host, and
  // reads it back into `text`.
  Failure FetchDocument(const std::string& address, const char* name,
                        std::string& text);
  // Reads the working file `name` whole. Documents are texts: a NUL byte
  // ends the text of its chunk of 1023 bytes and the rest of that chunk is
  // dropped, so that no page ever holds a NUL.
  Failure ReadDocument(const char* name, std::string& text) const;
  // Keeps `failure` when it is the first.
  void Note(Failure failure);
  // The budget's failure, now that it is spent.
  Failure Spent() const;

  const CycleInput& input_;
  const std::string dir_;
  const FinishingSteps& finishing_;
  // The private HTTP cache: every transfer may be answered from it, a
  // resource unless its entry is fresh within `input.cache_fresh_sec`.
  // Only what answers changes: a set built from the cache holds the bytes a
  // full download would have written. The answers from the server go into
  // it at the end of every cycle that is not cancelled, once its set is on
  // disk, copied from the set's files, so that the flush that completes a
  // set never waits for the cache's copies (a power cut leaves an entry
  // damaged, never wrong); then the cycle trims it.
  std::optional<HttpCache> cache_;
  // Everything the cycle writes (the directory, TempImages, every item
  // folder, every transfer and every page) is taken from one budget;
  // once it is spent, or the deadline has passed, the cycle ends as a
  // cancelled one does, with the bound's reason.
  WriteBudget budget_;
  const CycleDeadline deadline_;
  const CycleContext context_;
  // One connection per host serves the whole cycle and closes with it.
  HttpConnections connections_;
  FetchPolicy policy_;
  ScopedFd target_;
  std::optional<SetWriter> set_;
  std::string feed_;
  std::string template_;
  size_t items_ = 0;
  bool unchanged_ = false;
  Failure first_;
};

#endif  // TALVENNA_UPDATER_UPDATE_CYCLE_H_
