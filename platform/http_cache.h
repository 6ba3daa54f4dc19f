// HttpCache: the private HTTP cache of one user's program, kept as RFC 9111
// has a private cache keep answers: the bodies of 200 answers to GET with
// their validators and what they say of their freshness, so that an answer
// that has not changed comes from the disk instead of the network. The HTTP
// client (platform/http_client.h) asks it and renews what it served; its
// caller stores the new answers the client hands back, from the files
// their bodies went to (Store).
//
// Folder: HttpCacheFolder, one per user and program. The folder and the
// one above it (the product's) are made with mode 0700 and opened without
// following links; what lies above them is followed and made as needed. A
// folder that is a link, is not the user's own, or that others may enter
// and cannot be closed to them (chmod) leaves the cache off: nothing is
// found and nothing is stored. Deleting the folder is always safe.
//
// Entries: one file per URL (the whole URL as requested is the key),
// named by a hash of it, mode 0600: the body, then a trailer with the URL,
// the kept head fields and the times of the request and of the answer. An
// entry is written under a temporary name and renamed into place whole, and
// is never written to after that: a reader sees the old entry or the new
// one, never half of one, and a body being read keeps its bytes whatever
// happens to its name meanwhile. So a copy taken from an entry is the body
// the server sent, byte for byte. Nothing of the cache is flushed to disk:
// an entry that a power cut cut short (to nothing, or inside its body or
// trailer, as a file that was never flushed is cut) no longer ends in the
// footer that gives its trailer's length, and counts as damaged. An entry
// that is not a regular file of the user's own with one link and no access
// for others, whose trailer does not parse, names another URL or does not
// agree with the file's length, is damaged or foreign: it is never used,
// and the next answer stored for its URL replaces it (a rename replaces a
// link, not what it points to).
//
// What is kept: a 200 answer that has a validator (ETag, Last-Modified) or
// an explicit freshness lifetime above 0 (Cache-Control max-age, else
// Expires), unless its Cache-Control says no-store, it has Vary or
// Set-Cookie, or a kept field holds a control byte; a 200 answer that is
// not kept removes the entry it supersedes. There is no heuristic freshness: an
// answer that says nothing of its freshness is asked again every time, so
// a site's new content is seen at the next request. The cache knows
// nothing of credentials: the client never uses it for a request that may
// carry them.
//
// Freshness (RFC 9111 4.2): the lifetime is max-age (an invalid or
// repeated one makes it 0), else Expires less Date (an invalid Expires
// makes it 0), and never more than the caller's cap; the age counts from
// Date, Age and the times of the request and of the answer. no-cache makes
// every use a revalidation, and a clock that went back before the answer
// makes the entry stale. The cap is what keeps one answer that a man on
// the path wrote, with a lifetime of years, from answering for years.
//
// Revalidation (RFC 9111 4.3.4): a 304 speaks of a stored answer only when
// its validators are that answer's (Matches); one that carries another
// ETag, or no ETag and another Last-Modified, matches no stored answer.
//
// Bound: at EndSet, entries are evicted, least recently used first, until
// their files hold at most `max_bytes`, or by default twice the bytes of
// the larger of two sets of entries: those the cache served or stored in
// this life of an object (one update cycle), and those of the last
// complete set before it (the file last-set). So a cycle's entries and
// those of the cycle before fit, and the bound follows the sets down as
// well as up: a set counts for two cycles at most. A set that did not
// complete (a download that failed) leaves last-set as it was, so a few
// failed downloads never empty the cache. Eviction also removes what is
// under an entry's name and is not a regular file of the user's own, and
// temporary files a killed writer left.
//
// Thread: one object on one thread at a time; the times are the system's
// wall clock. Several processes may share the folder: each entry is
// replaced in one rename, and the last one stored wins.
//
// Failure: nothing throws. The cache is an aid: a folder or entry that
// cannot be read or written only makes it miss, and never fails a
// transfer.
#ifndef TALVENNA_PLATFORM_HTTP_CACHE_H_
#define TALVENNA_PLATFORM_HTTP_CACHE_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scoped_fd.h"

// The folder of `app_name`'s cache: <UserCacheHome()>/Talvenna Screen
// Saver/<app_name> (platform/win_app.h); "" when the cache home is not
// known.
std::string HttpCacheFolder(const std::string& app_name);

// The fields of an answer's head that the cache keeps or looks at.
struct CacheHead {
  // Takes one line of a head as libcurl hands it ("Name: value\r\n"); a
  // status line ("HTTP/…") starts a new head and forgets the fields so far.
  void Add(std::string_view line);

  std::string cache_control;  // every Cache-Control field, joined by ", "
  std::string expires;
  std::string date;
  std::string age;
  std::string etag;
  std::string last_modified;
  bool vary = false;
  bool set_cookie = false;

  bool operator==(const CacheHead&) const = default;
};

// Whether a 200 answer with `head` is worth keeping (see above).
bool WorthStoring(const CacheHead& head);

// Whether an answer with `head`, asked for at `request_time` and received
// at `response_time`, is still fresh at `now` (seconds of the wall clock),
// its lifetime held to at most `max_lifetime` seconds (0: never fresh).
bool IsFresh(const CacheHead& head, time_t request_time, time_t response_time,
             time_t now, int64_t max_lifetime = INT64_MAX);

class HttpCache {
 public:
  // The cache in `folder`, bounded by `max_bytes`, or by default (0) by
  // twice the largest set. Nothing is touched before the first call.
  explicit HttpCache(std::string folder, uint64_t max_bytes = 0);
  HttpCache(const HttpCache&) = delete;
  HttpCache& operator=(const HttpCache&) = delete;

  // A stored answer, open for reading; its body is the bytes
  // [0, body_bytes()) of fd().
  class Entry {
   public:
    // IsFresh of the stored answer.
    bool fresh(time_t now, int64_t max_lifetime = INT64_MAX) const;
    // Whether a 304 with the head `not_modified` speaks of this answer: its
    // ETag is the stored one (by the weak comparison, RFC 9110 8.8.3.2),
    // or without an ETag its Last-Modified is; one that carries neither
    // does.
    bool Matches(const CacheHead& not_modified) const;
    const std::string& etag() const { return head_.etag; }
    const std::string& last_modified() const { return head_.last_modified; }
    uint64_t body_bytes() const { return body_bytes_; }
    int fd() const { return fd_.get(); }

   private:
    friend class HttpCache;
    ScopedFd fd_;
    std::string url_;
    CacheHead head_;
    time_t request_time_ = 0;
    time_t response_time_ = 0;
    uint64_t body_bytes_ = 0;
    uint64_t file_bytes_ = 0;  // the body and the trailer
  };

  // The usable entry of `url`, or nothing (none, damaged or foreign, or
  // the cache off).
  std::optional<Entry> Find(const std::string& url);

  // The body of `entry` answered a request: because it was fresh
  // (`not_modified` null), or because the server answered the request with
  // the entry's validators 304 with the head `not_modified`, asked at
  // `request_time` and received at `response_time`. Marks the entry as
  // used now; after a 304 the entry takes the fields of that head (RFC 9111
  // 4.3.4) and is rewritten when they change what it says, or removed when
  // the answer may not be kept.
  void Served(const Entry& entry, const CacheHead* not_modified,
              time_t request_time, time_t response_time);

  // A 200 answer to `url` with `head`, asked at `request_time` and received
  // at `response_time`: what Store needs besides the body.
  struct Answer {
    std::string url;
    CacheHead head;
    time_t request_time = 0;
    time_t response_time = 0;
  };

  // Makes the entry of `answer.url` with the body [0, `body_bytes`) of the
  // open file `body` (the caller's), written under a temporary name and
  // renamed into place whole. True when the entry is in place. Nothing is
  // stored when the answer is not worth keeping (the entry it supersedes is
  // then removed), the URL holds a control byte, the body cannot be read
  // whole, `cancel` (may be null) is seen set, or the cache is off or
  // cannot be written; a temporary file is never left behind.
  bool Store(const Answer& answer, int body, uint64_t body_bytes,
             const std::atomic<bool>* cancel = nullptr);

  // The end of one set of answers, `complete` or not: evicts down to the
  // bound, and remembers the bytes of a complete set (those of every entry
  // served or stored since the object was made) for the next one.
  void EndSet(bool complete);

 private:
  // Opens (making as needed) the folder on the first call; the handle, or
  // -1 when the cache is off.
  int Folder();
  // Store without counting the entry as stored; `*file_bytes` gets the
  // size of the entry's file.
  bool Put(const Answer& answer, int body, uint64_t body_bytes,
           const std::atomic<bool>* cancel, uint64_t* file_bytes);
  void Evict(uint64_t bound);

  const std::string folder_path_;
  const uint64_t max_bytes_;
  bool opened_ = false;
  ScopedFd folder_;
  uint64_t set_bytes_ = 0;
};

#endif  // TALVENNA_PLATFORM_HTTP_CACHE_H_
