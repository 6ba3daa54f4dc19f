// SetWriter: what one update cycle makes in its data directory besides its
// working files: the folders TempImages and N, the resources fetched into
// them and the pages, each made anew through the handle of its folder
// (platform/dir_ops.h, platform/new_file.h), or left unmade while the set
// being built is the set on show; and, once the set is on disk, the answers
// from the server that the HTTP cache is to keep.
//
// Ownership: the writer borrows the directory's handle and owns the
// handle of the set on show; a Folder borrows its writer, which must
// outlive it.
//
// Thread: the cycle's; the cancel flag may be set from any thread, and
// stops the comparing and copying at once.
//
// Failure: nothing throws; every step returns a Failure, "<path or
// address>: <reason>": that of DownloadFile for a fetch, "<path>: cannot be
// made: …" for a folder, "<path>: write failed: …" for a file; "<path on
// show>: changed since it was compared" when a file of the set on show is
// not the one compared when it is to be copied; Failure::Cancelled() when
// the flag was seen.
#ifndef TALVENNA_UPDATER_SET_WRITER_H_
#define TALVENNA_UPDATER_SET_WRITER_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_cache.h"
#include "platform/scoped_fd.h"
#include "updater/data_dirs.h"
#include "updater/fetcher.h"

class SetWriter {
 public:
  // The writer of the data directory `path`, open as `dir_fd`, deferring
  // while the complete set `on_show` ("" for none: never) may be what it
  // builds: while every answer so far came from the HTTP cache and each
  // folder, resource and page so far is alike its namesake in `on_show` (a
  // resource by its bytes, a page as SameSet in updater/data_dirs.h reads
  // it, so that the page on show read back gives this one), nothing is
  // made, only remembered. The first thing that does not fit (an answer from
  // the server, a failed transfer, a folder, body or page not held alike)
  // ends the deferring for good (WriteOut). So a set written out is, byte
  // for byte, the set a writer that never deferred writes. The bounds
  // (updater/limits.h) count a deferred resource or page as one written.
  // `cancel` may be null.
  SetWriter(int dir_fd, std::string path, const std::string& on_show = "",
            const std::atomic<bool>* cancel = nullptr);
  SetWriter(const SetWriter&) = delete;
  SetWriter& operator=(const SetWriter&) = delete;

  // A folder of the set, made or deferred.
  class Folder {
   public:
    Folder(Folder&&) = default;
    Folder& operator=(Folder&&) = default;

    bool valid() const { return !failure_.failed(); }
    // Why the folder could not be made; no failure when it is valid.
    const Failure& failure() const { return failure_; }
    // The folder's path, as the pages name its files.
    const std::string& path() const { return path_; }

    // Fetches `object` from `server` on port 80 into the file `name` of the
    // folder, as DownloadFile does (`policy` its bounds); a later fetch of
    // a name replaces the file of the earlier one. An answer from the
    // server that ends the deferring arrives in the working file
    // "incoming.part" at the top and is copied to its place; a transfer
    // that fails there leaves nothing in its place.
    Failure Fetch(const FetchPolicy& policy, const std::string& name,
                  const std::string& server, const std::string& object);

   private:
    friend class SetWriter;
    Folder() = default;
    // The folder's handle, opened on first use once it is made; -1 while
    // deferred or when it cannot be opened.
    int fd();

    SetWriter* writer_ = nullptr;
    std::string name_;  // in the data directory; "" for the directory itself
    std::string path_;
    Failure failure_;
    ScopedFd made_;
    ScopedFd shown_;  // its namesake in the set on show, while deferred
  };

  // The data directory itself as a folder (the localizer's tests and
  // benchmarks fetch into it).
  Folder Top();
  // The folder `name` of the data directory: made now, or deferred; not
  // valid when neither could be done.
  Folder MakeFolder(const std::string& name);

  // Fetches the working file `name` (the feed, the template) at the top, as
  // DownloadFile does: never deferred, since the cycle reads it back.
  Failure FetchDocument(const FetchPolicy& policy, const std::string& name,
                        const std::string& server, const std::string& object,
                        uint16_t port);
  // Makes the page `name` at the top with `bytes`, or defers it.
  Failure WritePage(const std::string& name, const std::string& bytes);
  // Ends the deferring: writes out everything deferred, in the order it
  // came, copied from the set on show's files (which must be the very files
  // compared); from then on everything is written as it comes. A cycle that
  // failed calls it, so that its directory holds what it would have held.
  Failure WriteOut();

  // Whether an answer came from the server.
  bool from_server() const { return from_server_; }
  // Whether the set built is the set on show: no answer came from the
  // server and, with the whole set deferred (the directory holds nothing
  // but the working files), the set on show holds nothing else; when it was
  // written out, as SameSet compares them.
  bool SameAsShown();
  // Once the set is on disk: has `cache` store each answer kept from the
  // file it went to, if that is still a regular file of the body's length,
  // so that the cache's copies never add to the flush that completes a set.
  // One whose file a later fetch of the same name replaced was stored then.
  void KeepAnswers(HttpCache& cache);

 private:
  // The identity of a file of the set on show as it was compared.
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime = {}, ctime = {};
    bool operator==(const Stamp& other) const;
  };
  static Stamp StampOf(const struct stat& st);
  struct Deferred {
    enum Kind { kFolder, kFile, kPage } kind;
    std::string folder;  // "" for the top
    std::string name;
    Stamp shown;  // of a file or page
  };
  struct Kept {
    HttpCache::Answer answer;
    uint64_t body_bytes = 0;
  };

  Failure FetchInto(Folder& folder, const FetchPolicy& policy,
                    const std::string& name, const std::string& server,
                    const std::string& object);
  // Has `cache` store `kept` from `file`, opened to be read, if that is a
  // regular file of the body's length.
  void Store(HttpCache& cache, const ScopedFd& file, const Kept& kept);
  // Notes what a download in `folder` under `name` gave.
  void Took(HttpGetOutcome& outcome, const std::string& folder,
            const std::string& name);
  // Whether the file `name` of the folder on show `shown` holds the body
  // of `entry`; `*stamp` gets its identity.
  bool Shows(int shown, const std::string& name, const HttpCache::Entry& entry,
             Stamp* stamp);
  // The same for the page `name` with `bytes`.
  bool ShowsPage(const std::string& name, const std::string& bytes,
                 Stamp* stamp);
  // Writes the deferred `d` out, with `made` the handle of its folder here
  // and `shown` that of its namesake on show.
  Failure Write(const Deferred& d, int made, int shown);
  std::string PathOf(const std::string& folder, const std::string& name) const;

  const int dir_fd_;
  const std::string path_;
  const std::string on_show_;
  const std::atomic<bool>* const cancel_;
  ScopedFd shown_;  // the set on show, while the writer may defer
  bool deferring_ = false;
  bool from_server_ = false;
  std::vector<Deferred> deferred_;
  // The names in each folder on show that a deferred folder stands for,
  // listed when it was compared.
  std::map<std::string, std::vector<std::string>> shown_names_;
  std::map<std::pair<std::string, std::string>, Kept> kept_;
};

#endif  // TALVENNA_UPDATER_SET_WRITER_H_
