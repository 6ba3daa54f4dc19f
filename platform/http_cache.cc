#include "platform/http_cache.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/dir_search.h"
#include "platform/new_file.h"
#include "platform/protect.h"
#include "platform/xdg_dirs.h"

namespace {

constexpr char kMagic[] = "talvenna-http-cache 1";
// The end of every entry: "TLVC", the trailer's length in 16 hex digits,
// a line break.
constexpr char kFooterMagic[] = "TLVC";
constexpr size_t kFooterBytes = 4 + 16 + 1;
// What Find reads of the end of an entry at first.
constexpr size_t kTailBytes = 4096;
// No trailer of a sane answer comes near this: a kept field is at most
// kMaxFieldBytes, the URL at most kMaxUrlBytes.
constexpr size_t kMaxFieldBytes = 8192;
constexpr size_t kMaxUrlBytes = 65536;
constexpr size_t kMaxTrailerBytes = kMaxUrlBytes + 10 * kMaxFieldBytes;
constexpr char kTempPrefix[] = ".tmp-";
constexpr char kLastSetName[] = "last-set";
// What versions before last-set kept: the largest set ever, which only grew.
constexpr char kOldLargestSetName[] = "largest-set";
// A temporary file that nobody has written to for this long belongs to a
// writer that was killed (a transfer that receives nothing for 60 s ends).
constexpr time_t kStaleTempSeconds = 3600;
constexpr size_t kNameHexDigits = 32;

// "name: value" with any case of `name`; the value without blanks around
// it, or nothing when `line` is another field.
std::optional<std::string_view> FieldValue(std::string_view line,
                                           std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0)
    return std::nullopt;
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' ||
                            value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  return value;
}

// A value that goes into a trailer line and into a request header as it
// stands: no control byte but a tab, not too long.
bool Keepable(std::string_view value, size_t max_bytes) {
  if (value.size() > max_bytes) return false;
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

struct Directives {
  bool no_store = false;
  bool no_cache = false;
  bool has_max_age = false;
  int64_t max_age = 0;  // 0 when invalid or repeated with another value
};

// A non-negative decimal number, or nothing; one too large for int64_t
// counts as the largest.
std::optional<int64_t> Seconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t n = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range) return INT64_MAX;
  return n;
}

Directives ParseCacheControl(std::string_view list) {
  Directives d;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(at, end - at);
    at = end + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    const size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    auto is = [name](const char* want) {
      return name.size() == strlen(want) &&
             strncasecmp(name.data(), want, name.size()) == 0;
    };
    if (is("no-store")) {
      d.no_store = true;
    } else if (is("no-cache")) {
      // Also with field names: the whole answer is revalidated.
      d.no_cache = true;
    } else if (is("max-age")) {
      const std::optional<int64_t> n = Seconds(value);
      const int64_t seconds = n.value_or(0);
      d.max_age = d.has_max_age && d.max_age != seconds ? 0 : seconds;
      d.has_max_age = true;
    }
  }
  return d;
}

// An HTTP date in seconds, or nothing when it does not parse.
std::optional<time_t> HttpDate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const time_t t = curl_getdate(text.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return t;
}

// The explicit freshness lifetime in seconds, or nothing when the head
// gives none.
std::optional<int64_t> Lifetime(const CacheHead& head, time_t response_time) {
  const Directives d = ParseCacheControl(head.cache_control);
  if (d.has_max_age) return d.max_age;
  if (head.expires.empty()) return std::nullopt;
  const std::optional<time_t> expires = HttpDate(head.expires);
  if (!expires) return 0;
  const time_t date = HttpDate(head.date).value_or(response_time);
  return std::max<int64_t>(0, int64_t{*expires} - date);
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string EntryName(const std::string& url) {
  unsigned char hash[kNameHexDigits / 2];
  crypto_generichash(hash, sizeof hash,
                     reinterpret_cast<const unsigned char*>(url.data()),
                     url.size(), nullptr, 0);
  return Hex(hash, sizeof hash);
}

bool IsEntryName(std::string_view name) {
  return name.size() == kNameHexDigits &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A regular file of the user's own, with one link and no access for
// others: what every file of the cache is.
bool OwnPrivateFile(const struct stat& st) {
  return PrivateFileRefusal(st).empty() && st.st_nlink == 1;
}

// Makes the folder `name` in `parent` (0700) unless it is there, and opens
// it without following a link; it must be the user's own, and is closed to
// others when it is not.
ScopedFd OwnFolderAt(int parent, const char* name) {
  if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return ScopedFd();
  ScopedFd fd(
      openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_uid != OwnUid())
    return ScopedFd();
  if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) return ScopedFd();
  return fd;
}

// A temporary file of the cache, made anew with mode 0600, whose name goes
// to `*name`: a random stem drawn once in the life of the process and a
// count, so that no two writers sharing the folder take the same name, at
// the cost of one draw rather than one per file.
ScopedFd MakeTemp(int folder, std::string* name) {
  static const std::string kStem = [] {
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    return kTempPrefix + Hex(random, sizeof random) + "-";
  }();
  static std::atomic<uint64_t> count{0};
  for (int tries = 0; tries < 8; ++tries) {
    *name = kStem + std::to_string(count++);
    ScopedFd fd(openat(folder, name->c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return ScopedFd();
}

bool ReadAt(int fd, char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// The trailer and footer of an entry.
std::string Trailer(const std::string& url, const CacheHead& h,
                    time_t request_time, time_t response_time,
                    uint64_t body_bytes) {
  std::string t = std::string(kMagic) + "\n";
  t += "url " + url + "\n";
  t += "request-time " + std::to_string(request_time) + "\n";
  t += "response-time " + std::to_string(response_time) + "\n";
  t += "cache-control " + h.cache_control + "\n";
  t += "expires " + h.expires + "\n";
  t += "date " + h.date + "\n";
  t += "age " + h.age + "\n";
  t += "etag " + h.etag + "\n";
  t += "last-modified " + h.last_modified + "\n";
  t += "body " + std::to_string(body_bytes) + "\n";
  char footer[kFooterBytes + 1];
  snprintf(footer, sizeof footer, "%s%016zx\n", kFooterMagic, t.size());
  return t + footer;
}

// Reads the lines of a trailer in their fixed order; false at the first
// that is not the one expected.
class TrailerReader {
 public:
  explicit TrailerReader(std::string_view text) : text_(text) {}

  bool Line(std::string_view name, std::string* value) {
    const size_t end = text_.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text_.substr(0, end);
    text_.remove_prefix(end + 1);
    if (line.size() < name.size() + 1 || line.substr(0, name.size()) != name ||
        line[name.size()] != ' ')
      return false;
    *value = line.substr(name.size() + 1);
    return true;
  }
  bool Number(std::string_view name, int64_t* n) {
    std::string text;
    if (!Line(name, &text)) return false;
    const std::optional<int64_t> value = Seconds(text);
    if (!value) return false;
    *n = *value;
    return true;
  }
  bool Magic() {
    const size_t end = text_.find('\n');
    if (end == std::string_view::npos || text_.substr(0, end) != kMagic)
      return false;
    text_.remove_prefix(end + 1);
    return true;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace

std::string HttpCacheFolder(const std::string& app_name) {
  const std::string home = UserCacheHome();
  if (home.empty()) return "";
  return home + "/" + kProductKey + "/" + app_name;
}

void CacheHead::Add(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    *this = CacheHead();
    return;
  }
  if (auto v = FieldValue(line, "cache-control")) {
    if (!cache_control.empty() && !v->empty()) cache_control += ", ";
    cache_control += *v;
    return;
  }
  auto first = [](std::string& field, std::string_view value) {
    if (field.empty()) field = value;
  };
  if (auto v = FieldValue(line, "expires")) return first(expires, *v);
  if (auto v = FieldValue(line, "date")) return first(date, *v);
  if (auto v = FieldValue(line, "age")) return first(age, *v);
  if (auto v = FieldValue(line, "etag")) return first(etag, *v);
  if (auto v = FieldValue(line, "last-modified"))
    return first(last_modified, *v);
  if (FieldValue(line, "vary")) vary = true;
  if (FieldValue(line, "set-cookie")) set_cookie = true;
}

bool WorthStoring(const CacheHead& head) {
  const Directives d = ParseCacheControl(head.cache_control);
  if (d.no_store || head.vary || head.set_cookie) return false;
  for (const std::string* field :
       {&head.cache_control, &head.expires, &head.date, &head.age, &head.etag,
        &head.last_modified})
    if (!Keepable(*field, kMaxFieldBytes)) return false;
  if (!head.etag.empty() || !head.last_modified.empty()) return true;
  // Without a validator only a fresh answer can ever be used again.
  const std::optional<int64_t> lifetime = Lifetime(head, 0);
  return !d.no_cache && lifetime && *lifetime > 0;
}

bool IsFresh(const CacheHead& head, time_t request_time, time_t response_time,
             time_t now, int64_t max_lifetime) {
  if (ParseCacheControl(head.cache_control).no_cache) return false;
  std::optional<int64_t> lifetime = Lifetime(head, response_time);
  if (lifetime) lifetime = std::min(*lifetime, max_lifetime);
  if (!lifetime || *lifetime <= 0 || now < response_time) return false;
  const time_t date = HttpDate(head.date).value_or(response_time);
  const int64_t apparent_age =
      std::max<int64_t>(0, int64_t{response_time} - date);
  const int64_t age =
      std::min<int64_t>(Seconds(head.age).value_or(0), INT32_MAX);
  const int64_t delay =
      std::max<int64_t>(0, int64_t{response_time} - request_time);
  const int64_t initial_age = std::max(apparent_age, age + delay);
  const int64_t current_age = initial_age + (int64_t{now} - response_time);
  return *lifetime > current_age;
}

bool HttpCache::Entry::fresh(time_t now, int64_t max_lifetime) const {
  return IsFresh(head_, request_time_, response_time_, now, max_lifetime);
}

bool HttpCache::Entry::Matches(const CacheHead& not_modified) const {
  auto opaque = [](std::string_view tag) {
    return tag.starts_with("W/") ? tag.substr(2) : tag;
  };
  // An ETag names the answer whatever else the 304 says.
  if (!not_modified.etag.empty())
    return opaque(not_modified.etag) == opaque(head_.etag);
  return not_modified.last_modified.empty() ||
         not_modified.last_modified == head_.last_modified;
}

HttpCache::HttpCache(std::string folder, uint64_t max_bytes)
    : folder_path_(std::move(folder)), max_bytes_(max_bytes) {}

int HttpCache::Folder() {
  if (opened_) return folder_.get();
  opened_ = true;
  if (sodium_init() < 0) return -1;
  const size_t last = folder_path_.rfind('/');
  if (last == std::string::npos || last == 0) return -1;
  const size_t product = folder_path_.rfind('/', last - 1);
  if (product == std::string::npos) return -1;
  // The cache home above the product's folder is followed as it stands.
  const std::string home = product == 0 ? "/" : folder_path_.substr(0, product);
  if (g_mkdir_with_parents(home.c_str(), 0700) != 0) return -1;
  const ScopedFd home_fd(
      open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home_fd.valid()) return -1;
  const ScopedFd product_fd =
      OwnFolderAt(home_fd.get(),
                  folder_path_.substr(product + 1, last - product - 1).c_str());
  if (!product_fd.valid()) return -1;
  folder_ = OwnFolderAt(product_fd.get(), folder_path_.c_str() + last + 1);
  return folder_.get();
}

std::optional<HttpCache::Entry> HttpCache::Find(const std::string& url) {
  const int folder = Folder();
  if (folder < 0) return std::nullopt;
  Entry e;
  // O_NONBLOCK: a pipe put under an entry's name must not hang the opening.
  e.fd_ = ScopedFd(openat(folder, EntryName(url).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!e.fd_.valid() || fstat(e.fd_.get(), &st) != 0 || !OwnPrivateFile(st))
    return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  // The end of the file in one read: the footer, and with it the trailer
  // of every answer but one with fields or a URL of unusual length.
  char tail[kTailBytes];
  const size_t tail_bytes =
      static_cast<size_t>(std::min<uint64_t>(size, sizeof tail));
  if (size < kFooterBytes || !ReadAt(e.fd_.get(), tail, tail_bytes,
                                     static_cast<off_t>(size - tail_bytes)))
    return std::nullopt;
  const char* const footer = tail + tail_bytes - kFooterBytes;
  if (memcmp(footer, kFooterMagic, 4) != 0 || footer[kFooterBytes - 1] != '\n')
    return std::nullopt;
  uint64_t trailer_bytes = 0;
  const auto [end, ec] =
      std::from_chars(footer + 4, footer + kFooterBytes - 1, trailer_bytes, 16);
  if (ec != std::errc() || end != footer + kFooterBytes - 1 ||
      trailer_bytes > kMaxTrailerBytes || trailer_bytes > size - kFooterBytes)
    return std::nullopt;
  e.body_bytes_ = size - kFooterBytes - trailer_bytes;
  e.file_bytes_ = size;
  std::string trailer;
  if (trailer_bytes + kFooterBytes <= tail_bytes) {
    trailer.assign(footer - trailer_bytes, trailer_bytes);
  } else {
    trailer.resize(trailer_bytes);
    if (!ReadAt(e.fd_.get(), trailer.data(), trailer.size(),
                static_cast<off_t>(e.body_bytes_)))
      return std::nullopt;
  }
  TrailerReader r(trailer);
  int64_t request_time = 0, response_time = 0, body = -1;
  if (!r.Magic() || !r.Line("url", &e.url_) || e.url_ != url ||
      !r.Number("request-time", &request_time) ||
      !r.Number("response-time", &response_time) ||
      !r.Line("cache-control", &e.head_.cache_control) ||
      !r.Line("expires", &e.head_.expires) || !r.Line("date", &e.head_.date) ||
      !r.Line("age", &e.head_.age) || !r.Line("etag", &e.head_.etag) ||
      !r.Line("last-modified", &e.head_.last_modified) ||
      !r.Number("body", &body) || !r.AtEnd() ||
      static_cast<uint64_t>(body) != e.body_bytes_)
    return std::nullopt;
  e.request_time_ = static_cast<time_t>(request_time);
  e.response_time_ = static_cast<time_t>(response_time);
  return e;
}

void HttpCache::Served(const Entry& entry, const CacheHead* not_modified,
                       time_t request_time, time_t response_time) {
  set_bytes_ += entry.file_bytes_;
  const int folder = Folder();
  if (folder < 0) return;
  // The time of its last use orders the entries for eviction.
  futimens(entry.fd_.get(), nullptr);
  if (!not_modified) return;
  // The fields the 304 sends replace the stored ones.
  CacheHead merged = entry.head_;
  const CacheHead& h = *not_modified;
  for (auto [from, to] : {std::pair{&h.cache_control, &merged.cache_control},
                          {&h.expires, &merged.expires},
                          {&h.date, &merged.date},
                          {&h.age, &merged.age},
                          {&h.etag, &merged.etag},
                          {&h.last_modified, &merged.last_modified}})
    if (!from->empty()) *to = *from;
  merged.vary = h.vary;
  merged.set_cookie = h.set_cookie;
  if (!WorthStoring(merged)) {
    unlinkat(folder, EntryName(entry.url_).c_str(), 0);
    return;
  }
  // The times matter only to an entry that can be fresh; otherwise one
  // whose other fields stay as they were is left as it is.
  CacheHead kept = entry.head_;
  kept.date = merged.date;
  kept.age = merged.age;
  if (kept == merged &&
      !IsFresh(merged, request_time, response_time, response_time))
    return;
  // The body is read from the old entry's descriptor, whatever replaced
  // its name meanwhile.
  const Answer renewed = {.url = entry.url_,
                          .head = merged,
                          .request_time = request_time,
                          .response_time = response_time};
  uint64_t file_bytes = 0;
  Put(renewed, entry.fd_.get(), entry.body_bytes_, nullptr, &file_bytes);
}

bool HttpCache::Store(const Answer& answer, int body, uint64_t body_bytes,
                      const std::atomic<bool>* cancel) {
  uint64_t file_bytes = 0;
  if (!Put(answer, body, body_bytes, cancel, &file_bytes)) return false;
  set_bytes_ += file_bytes;
  return true;
}

bool HttpCache::Put(const Answer& answer, int body, uint64_t body_bytes,
                    const std::atomic<bool>* cancel, uint64_t* file_bytes) {
  const int folder = Folder();
  if (folder < 0 || !Keepable(answer.url, kMaxUrlBytes)) return false;
  if (!WorthStoring(answer.head)) {
    // The server's new answer supersedes what was kept.
    unlinkat(folder, EntryName(answer.url).c_str(), 0);
    return false;
  }
  std::string temp;
  ScopedFd fd = MakeTemp(folder, &temp);
  if (!fd.valid()) return false;
  const std::string trailer =
      Trailer(answer.url, answer.head, answer.request_time,
              answer.response_time, body_bytes);
  uint64_t copied = 0;
  if (CopyBytes(body, body_bytes, fd.get(), cancel,
                std::chrono::steady_clock::time_point::max(),
                &copied) != CopyEnd::kDone ||
      !WriteAll(fd.get(), trailer.data(), trailer.size()) || !fd.Close() ||
      renameat(folder, temp.c_str(), folder, EntryName(answer.url).c_str()) !=
          0) {
    unlinkat(folder, temp.c_str(), 0);
    return false;
  }
  *file_bytes = body_bytes + trailer.size();
  return true;
}

void HttpCache::EndSet(bool complete) {
  const int folder = Folder();
  if (folder < 0) return;
  uint64_t last = 0;
  {
    const ScopedFd fd(openat(folder, kLastSetName,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char text[32] = {};
    struct stat st;
    if (fd.valid() && fstat(fd.get(), &st) == 0 && OwnPrivateFile(st) &&
        read(fd.get(), text, sizeof text - 1) > 0)
      last = Seconds(std::string_view(text, strcspn(text, "\n"))).value_or(0);
  }
  const uint64_t larger = std::max(last, set_bytes_);
  if (complete && set_bytes_ != last) {
    std::string temp;
    ScopedFd fd = MakeTemp(folder, &temp);
    const std::string text = std::to_string(set_bytes_) + "\n";
    if (fd.valid() && WriteAll(fd.get(), text.data(), text.size()) &&
        fd.Close())
      renameat(folder, temp.c_str(), folder, kLastSetName);
    else if (!temp.empty())
      unlinkat(folder, temp.c_str(), 0);
  }
  unlinkat(folder, kOldLargestSetName, 0);
  set_bytes_ = 0;
  const uint64_t bound =
      max_bytes_ ? max_bytes_
                 : (larger > UINT64_MAX / 2 ? UINT64_MAX : 2 * larger);
  Evict(bound);
}

void HttpCache::Evict(uint64_t bound) {
  const int folder = Folder();
  std::vector<std::string> names;
  if (!FindNamesAt(folder, "*", names)) return;
  struct Kept {
    timespec used;
    uint64_t bytes;
    std::string name;
  };
  std::vector<Kept> entries;
  const time_t now = time(nullptr);
  for (std::string& name : names) {
    const bool temp = name.starts_with(kTempPrefix);
    if (!temp && !IsEntryName(name)) continue;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!OwnPrivateFile(st) ||
        (temp && now - st.st_mtim.tv_sec > kStaleTempSeconds)) {
      unlinkat(folder, name.c_str(), 0);
      continue;
    }
    if (!temp)
      entries.push_back(
          {st.st_mtim, static_cast<uint64_t>(st.st_size), std::move(name)});
  }
  std::sort(entries.begin(), entries.end(), [](const Kept& a, const Kept& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec > b.used.tv_sec
                                          : a.used.tv_nsec > b.used.tv_nsec;
  });
  uint64_t total = 0;
  for (const Kept& k : entries) {
    total = k.bytes > UINT64_MAX - total ? UINT64_MAX : total + k.bytes;
    if (total > bound) unlinkat(folder, k.name.c_str(), 0);
  }
}
