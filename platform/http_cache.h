// HttpCache: the private HTTP cache of one user's program, kept as RFC 9111
// has a private cache keep answers: the bodies of 200 answers to GET with
// their validators and what they say of their freshness, so that an answer
// that has not changed comes from the disk instead of the network. What a
// user sees of it is README's "The HTTP cache". The HTTP client
// (platform/http_client.h) asks it and renews what it served; its caller
// stores the new answers the client hands back, from the files their bodies
// went to (Store).
//
// Ownership: the object owns the handle of its folder; an Entry owns the
// handle of its file, which keeps its body readable whatever happens to its
// name. Deleting the folder is always safe.
// Thread: one object on one thread at a time; the times are the system's
// wall clock. Several processes may share the folder: each entry is
// replaced in one rename, and the last one stored wins.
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
// Saver/<app_name> (platform/xdg_dirs.h); "" when the cache home is not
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

// Whether a 200 answer with `head` is worth keeping: it has a validator
// (ETag, Last-Modified) or an explicit freshness lifetime above 0
// (Cache-Control max-age, else Expires), and its Cache-Control does not say
// no-store, it has no Vary or Set-Cookie, and no kept field holds a control
// byte. The cache knows nothing of credentials: the client never asks it
// for a request that may carry them.
bool WorthStoring(const CacheHead& head);

// Whether an answer with `head`, asked for at `request_time` and received
// at `response_time`, is still fresh at `now` (seconds of the wall clock),
// its lifetime held to at most `max_lifetime` seconds (0: never fresh), by
// RFC 9111 4.2: the lifetime is max-age (an invalid or repeated one makes
// it 0), else Expires less Date (an invalid Expires makes it 0), with no
// heuristic freshness; the age counts from Date, Age and the two times.
// no-cache makes every use a revalidation, and a clock that went back
// before the answer makes it stale. The cap keeps one answer that a man on
// the path wrote, with a lifetime of years, from answering for years.
bool IsFresh(const CacheHead& head, time_t request_time, time_t response_time,
             time_t now, int64_t max_lifetime = INT64_MAX);

class HttpCache {
 public:
  // The cache in `folder`, bounded by `max_bytes`, or by default (0) by
  // twice the largest set (EndSet). Nothing is touched before the first
  // call. The folder and the one above it (the product's) are made with mode
  // 0700 and opened without following links; what lies above them is
  // followed and made as needed. A folder that is a link, is not the user's
  // own, or that others may enter and cannot be closed to them (chmod)
  // leaves the cache off: nothing is found and nothing is stored.
  explicit HttpCache(std::string folder, uint64_t max_bytes = 0);
  HttpCache(const HttpCache&) = delete;
  HttpCache& operator=(const HttpCache&) = delete;

  // A stored answer, open for reading; its body is the bytes
  // [0, body_bytes()) of fd(). On disk, one file per URL (the whole URL as
  // requested is the key), named by a hash of it, mode 0600: the body, then
  // a trailer with the URL, the kept head fields and the two times, ended
  // by a footer that gives the trailer's length. It is never written to
  // once it has its name, so a copy taken from it is the body the server
  // sent, byte for byte.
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

  // The usable entry of `url`, or nothing: none, the cache off, or damaged
  // or foreign (not a regular file of the user's own with one link and no
  // access for others; a trailer that does not parse, names another URL or
  // does not agree with the file's length, as a file that a power cut cut
  // short does not, since nothing of the cache is flushed). The next answer
  // stored for the URL replaces such an entry (a rename replaces a link,
  // not what it points to).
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
  // renamed into place whole, so that a reader sees the old entry or the
  // new one, never half of one. True when the entry is in place. Nothing is
  // stored when the answer is not worth keeping (the entry it supersedes is
  // then removed), the URL holds a control byte, the body cannot be read
  // whole, `cancel` (may be null) is seen set, or the cache is off or
  // cannot be written; a temporary file is never left behind.
  bool Store(const Answer& answer, int body, uint64_t body_bytes,
             const std::atomic<bool>* cancel = nullptr);

  // The end of one set of answers (one update cycle), `complete` or not:
  // evicts entries, least recently used first, until their files hold at
  // most `max_bytes`, or by default twice the bytes of the larger of two
  // sets: the entries served or stored in this life of the object, and
  // those of the last complete set before it (the file last-set). So a
  // cycle's entries and those of the cycle before fit, and the bound follows
  // the sets down as well as up: a set counts for two cycles at most. A set
  // that did not complete leaves last-set as it was, so a few failed downloads
  // never empty the cache. Eviction also removes what is under an entry's name
  // and is not a regular file of the user's own, and temporary files a killed
  // writer left.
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
