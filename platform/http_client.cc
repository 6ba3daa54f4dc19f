#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/cancel.h"
#include "platform/http_cache.h"
#include "platform/http_hop.h"
#include "platform/new_file.h"
#include "platform/public_address.h"
#include "platform/scoped_fd.h"

namespace {

// How often a transfer looks at its cancel flag and its clock.
constexpr int kPollMs = 100;
constexpr char kPastDeadline[] = "deadline passed";
// What one read from the connection may take, and what of the body is
// gathered before it is written: a picture in one read and one write,
// rather than a poll, a read and a write for each of libcurl's 16 KiB
// pieces.
constexpr long kReceiveBufferBytes = 256 * 1024;

std::string PrivateAddressReason(const std::string& address) {
  return "a private address (" + address + ")";
}

std::mutex pinned_mutex;
std::vector<std::string> pinned_addresses;  // guarded by pinned_mutex

// The state of one call, from its first request to its last.
struct Transfer {
  explicit Transfer(const HttpGetRequest& r)
      : request(r),
        clock(r.clock ? *r.clock : SteadyClock()),
        started(clock.Now()) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const HttpGetRequest& request;
  const Clock& clock;
  CURL* easy = nullptr;
  ScopedFd fd;          // open once the head of a 200 answer has arrived
  int write_errno = 0;  // why the local file could not be made or written
  char error_text[CURL_ERROR_SIZE] = "";
  // The stall clock: runs once a connection is up and restarts with every
  // byte that arrives.
  bool connected = false;
  Clock::time_point last_activity;
  const Clock::time_point started;  // of the whole call
  uint64_t body_bytes = 0;          // of the answer arriving, kept or dropped
  uint64_t written = 0;             // to the local file
  std::string pending;              // of the body, not yet written
  HttpBound bound = HttpBound::kNone;  // the one the call passed
  // The cache, when the running request may use it (it carries no
  // credentials): the key of the request and the head of the answer
  // arriving.
  HttpCache* cache = nullptr;
  std::string key;
  CacheHead head;
  time_t request_time = 0;
  time_t response_time = 0;
  // Where the body came from, and the entry that answered when it is handed
  // over (keep_stored).
  HttpSource source = HttpSource::kServer;
  std::optional<HttpCache::Entry> kept;
  // The running request: whether the addresses it connects to are checked
  // (it connects without a proxy in between), whether it follows a
  // redirect, and the address refused, if any.
  bool check_addresses = false;
  bool redirected = false;
  std::string refused_address;
};

// The failure at `bound`, which the call passed.
Failure AtBound(Transfer& t, HttpBound bound, std::string reason) {
  t.bound = bound;
  return Failure::Bound(std::move(reason));
}

void Touch(Transfer& t) { t.last_activity = t.clock.Now(); }

bool Stalled(const Transfer& t) {
  return t.connected &&
         t.clock.Now() - t.last_activity >
             std::chrono::seconds(t.request.transfer.stall_timeout_sec);
}

// In seconds of double, which no bound can overflow.
bool OverTime(const Transfer& t) {
  return std::chrono::duration<double>(t.clock.Now() - t.started).count() >=
         static_cast<double>(t.request.transfer_timeout_sec);
}

bool PastDeadline(const Transfer& t) {
  return t.clock.Now() >= t.request.deadline;
}

// Called once a connection is up, before each request goes out (also for
// redirects and for the retry after a 401).
int OnConnected(void* userdata, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(userdata);
  t->connected = true;
  Touch(*t);
  return CURL_PREREQFUNC_OK;
}

// Opens the socket for each address libcurl tries, unless it is to be
// checked and is not public. Every new connection passes here before
// anything is sent, whatever name led to it and also when connections come
// to be reused.
curl_socket_t OnOpenSocket(void* userdata, curlsocktype,
                           curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(userdata);
  const void* ip = nullptr;
  if (address->family == AF_INET)
    ip = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
  else if (address->family == AF_INET6)
    ip = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
  if (t->check_addresses &&
      (!ip || !IsPublicAddress(address->family,
                               static_cast<const unsigned char*>(ip)))) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ip) inet_ntop(address->family, ip, text, sizeof text);
    t->refused_address = text;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC,
                address->protocol);
}

// Opens the local file at the end of the head of a 200 answer. The heads
// of redirects and of a 401 that leads to a retry end here too; they carry
// other codes and are passed over. A declared length over the maximum ends
// the transfer before any file is made.
size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t len = size * count;
  Touch(*t);
  bool end_of_head = (len == 2 && data[0] == '\r' && data[1] == '\n') ||
                     (len == 1 && data[0] == '\n');
  if (!end_of_head) {
    t->head.Add(std::string_view(data, len));
    return len;
  }
  t->response_time = time(nullptr);
  t->body_bytes = 0;
  curl_off_t declared = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared > 0 &&
      static_cast<uint64_t>(declared) > t->request.max_body_bytes) {
    t->bound = HttpBound::kBodyBytes;
    return 0;  // ends the transfer with an error
  }
  if (t->fd.valid()) return len;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return len;
  t->fd = MakeNewFile(t->request.dir_fd, t->request.local_path,
                      t->request.replace_lone_file);
  if (!t->fd.valid()) {
    t->write_errno = errno;
    return 0;  // ends the transfer with an error
  }
  return len;
}

// Writes what of the body was gathered to the local file; false, with
// the reason in `write_errno`, when that fails.
bool WritePending(Transfer& t) {
  if (!WriteAll(t.fd.get(), t.pending.data(), t.pending.size())) {
    t.write_errno = errno;
    return false;
  }
  t.written += t.pending.size();
  t.pending.clear();
  return true;
}

// Bodies of answers other than the final 200 (redirects, 401, 404) arrive
// with no file open and are dropped; they count against the maximum all
// the same, since receiving them without end would never end the
// transfer either. The piece that passes the maximum is not written.
size_t OnWrite(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t len = size * count;
  Touch(*t);
  if (len > t->request.max_body_bytes - t->body_bytes) {
    t->bound = HttpBound::kBodyBytes;
    return 0;
  }
  t->body_bytes += len;
  if (!t->fd.valid()) return len;
  if (t->pending.size() + len > kReceiveBufferBytes && !WritePending(*t))
    return 0;
  t->pending.append(data, len);
  return len;
}

// A target goes out without any filter, so a blank or a line break in it
// would split or corrupt the request line.
bool SendableTarget(std::string_view target) {
  if (target.empty()) return false;
  for (unsigned char c : target)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

// The first set of `names` in the environment, or nullptr.
const char* FirstEnv(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = getenv(name)) return value;
  return nullptr;
}

// Whether the no_proxy list `list` names `host`, by the rules libcurl
// applies to it.
bool Unproxied(std::string host, std::string_view list) {
  if (list == "*") return true;
  int family = 0;
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
    family = AF_INET6;
  } else {
    unsigned char ignored[4];
    if (inet_pton(AF_INET, host.c_str(), ignored) == 1)
      family = AF_INET;
    else if (host.ends_with('.'))
      host.pop_back();
  }
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = std::min(list.find_first_of(", \t", at), list.size());
    std::string_view token = list.substr(at, end - at);
    at = end + 1;
    if (token.empty()) continue;
    if (family != 0) {
      unsigned char have[16];
      if (inet_pton(family, host.c_str(), have) == 1 &&
          InAddressRange(have, family, token))
        return true;
      continue;
    }
    if (token.ends_with('.')) token.remove_suffix(1);
    if (token.starts_with('.')) token.remove_prefix(1);
    if (token.empty() || token.size() > host.size()) continue;
    const size_t tail = host.size() - token.size();
    if ((tail == 0 || host[tail - 1] == '.') &&
        strncasecmp(host.c_str() + tail, token.data(), token.size()) == 0)
      return true;
  }
  return false;
}

// The header list of a request: those libcurl adds of its own accord
// removed (an empty value removes one), the wish to keep the connection
// with `keep_alive`, and `extra` added.
curl_slist* RequestHeaders(bool keep_alive,
                           const std::vector<std::string>& extra) {
  curl_slist* list = nullptr;
  std::vector<std::string> lines = {"Accept:", "Proxy-Connection:"};
  if (keep_alive) lines.push_back("Connection: keep-alive");
  lines.insert(lines.end(), extra.begin(), extra.end());
  for (const std::string& line : lines) {
    curl_slist* more = curl_slist_append(list, line.c_str());
    if (!more) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = more;
  }
  return list;
}

// The pinned name lookups as libcurl takes them, or null for none (or
// when memory runs out, which leaves lookups to the resolver).
curl_slist* PinnedAddresses() {
  const std::lock_guard lock(pinned_mutex);
  curl_slist* list = nullptr;
  for (const std::string& entry : pinned_addresses) {
    curl_slist* more = curl_slist_append(list, entry.c_str());
    if (!more) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = more;
  }
  return list;
}

void SetOptions(CURL* easy, const HttpHop& hop, const std::string& target,
                const std::string& proxy, curl_slist* headers,
                curl_slist* pinned, Transfer& t) {
  const HttpGetRequest& r = t.request;
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  if (!target.empty())
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (pinned) curl_easy_setopt(easy, CURLOPT_RESOLVE, pinned);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, r.transfer.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_text);

  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                   r.transfer.connect_timeout_sec);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);

  if (hop.credentials) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, r.transfer.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, r.transfer.password.c_str());
    // More than one scheme: libcurl waits for the server's 401 to pick
    // one, so nothing goes out preemptively. Negotiate is left out because
    // it would send the desktop session's Kerberos ticket, not these.
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH,
                     CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
}

// Why the local file could not be made or written, by the errno.
Failure WriteFailure(int error) {
  if (const char* in_the_way = EntryInTheWay(error))
    return Failure::Other(in_the_way);
  return Failure::Other(std::string("write failed: ") + strerror(error));
}

// What a user needs to hear of libcurl's result: the few causes a wrong
// address, a stopped server or proxy, or a full disk give, in plain words;
// none for success.
Failure Reason(const Transfer& t, CURLcode code) {
  if (code == CURLE_WRITE_ERROR && t.bound == HttpBound::kBodyBytes)
    return Failure::Bound(BodyOverReason(t.request.max_body_bytes));
  switch (code) {
    case CURLE_OK:
      return {};
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failure::Other("host not resolved");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::Other("proxy not resolved");
    case CURLE_COULDNT_CONNECT: {
      if (!t.refused_address.empty())
        return Failure::Other(t.redirected
                                  ? kPrivateRedirectReason
                                  : PrivateAddressReason(t.refused_address));
      long os_errno = 0;
      curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
      std::string what = os_errno == ECONNREFUSED
                             ? "connection refused"
                             : std::string("could not connect: ") +
                                   strerror(static_cast<int>(os_errno));
      // The peer is the proxy when one is in use, which is what the user
      // has to look at; libcurl names it only in its error text.
      const std::string text = t.error_text;
      const std::string lead = "Failed to connect to ";
      const size_t after = text.find(" after ");
      if (text.compare(0, lead.size(), lead) == 0 && after != std::string::npos)
        what += " (" + text.substr(lead.size(), after - lead.size()) + ")";
      return Failure::Other(std::move(what));
    }
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Other("timed out");
    case CURLE_WRITE_ERROR:
      if (t.write_errno != 0) return WriteFailure(t.write_errno);
      break;
    default:
      break;
  }
  return Failure::Other(curl_easy_strerror(code));
}

// Runs the transfer to its end, checking the cancel flag and the bounds on
// the request's clock between polls. libcurl's own low-speed limit is not
// used: it averages over several seconds, so a stall after a burst would go
// unnoticed for that much longer. Returns none when libcurl finished the
// transfer without error, else why it did not.
Failure Run(CURLM* multi, Transfer& t) {
  const HttpGetRequest& r = t.request;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK)
      return Failure::Other("HTTP client failed");
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) return Reason(t, msg->data.result);
    }
    if (IsCancelled(r.cancel)) return Failure::Cancelled();
    if (OverTime(t))
      return AtBound(
          t, HttpBound::kTransferTime,
          "transfer over " + std::to_string(r.transfer_timeout_sec) + " s");
    if (PastDeadline(t)) return AtBound(t, HttpBound::kDeadline, kPastDeadline);
    if (Stalled(t)) return Failure::Other("timed out");
    if (running == 0) return Failure::Other("HTTP client failed");
    // What arrived is in the file before the transfer waits for more, so
    // that a slow or stalled answer is on disk as far as it came.
    if (!t.pending.empty() && !WritePending(t))
      return WriteFailure(t.write_errno);
    if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
      return Failure::Other("HTTP client failed");
  }
}

// Whether libcurl is set up for the process; the first call sets it up.
bool CurlReady() {
  static const bool kInitialized = curl_global_init(CURL_GLOBAL_DEFAULT) == 0;
  return kInitialized;
}

// A multi handle that keeps the connections of HttpConnections, or null.
CURLM* KeepingMulti() {
  CURLM* multi = CurlReady() ? curl_multi_init() : nullptr;
  if (multi)
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                      HttpConnections::kKeptConnections);
  return multi;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The target a hop sends: the caller's as it stands, through an HTTP proxy
// in absolute form; "" after a redirect, where libcurl builds it from the
// Location.
std::string SentTarget(const HttpHop& hop, const std::string& proxy) {
  if (hop.target.empty() || proxy.empty() || !IsHttpProxy(proxy))
    return hop.target;
  std::string absolute = "http://" + hop.host;
  if (hop.port != 80) absolute += ':' + std::to_string(hop.port);
  return absolute + hop.target;
}

// The answer to one request.
struct HopAnswer {
  Failure failure;  // none when libcurl finished the request without error
  long status = 0;
  // The absolute address of its Location when the answer is a redirect,
  // for the redirect rule to judge; else "".
  std::string location;
};

// Sends one request of the call, with the header lines `conditions`, and
// takes its answer, on a connection of `kept` (a multi handle that keeps
// them) when it is not null, else on one of its own.
HopAnswer RunHop(const HttpHop& hop, const std::vector<std::string>& conditions,
                 CURLM* kept, Transfer& t) {
  std::unique_ptr<CURLM, MultiDeleter> own(kept ? nullptr : curl_multi_init());
  CURLM* multi = kept ? kept : own.get();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      RequestHeaders(kept != nullptr, conditions));
  std::unique_ptr<curl_slist, SlistDeleter> pinned(PinnedAddresses());
  if (!multi || !easy || !headers)
    return {.failure = Failure::Other("HTTP client failed")};
  const std::string proxy = ReadProxyEnvironment().For(hop.host);
  t.easy = easy.get();
  t.connected = false;
  // Through a proxy the connection is to the proxy, which resolves the
  // name; the name itself was judged before.
  t.check_addresses = proxy.empty() && !t.request.any_address;
  t.refused_address.clear();
  t.head = CacheHead();
  t.request_time = time(nullptr);
  SetOptions(easy.get(), hop, SentTarget(hop, proxy), proxy, headers.get(),
             pinned.get(), t);
  HopAnswer answer = {.failure = Failure::Other("HTTP client failed")};
  // A handle taken out before its transfer ended closes its connection,
  // which then serves no later request.
  if (curl_multi_add_handle(multi, easy.get()) == CURLM_OK) {
    answer.failure = Run(multi, t);
    curl_multi_remove_handle(multi, easy.get());
  }
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  char* location = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
  if (!answer.failure.failed() && location) answer.location = location;
  t.easy = nullptr;
  return answer;
}

// Copies the body of the stored `entry` into the local file, made anew as
// for a 200 answer, within the bounds of the request; with `keep_stored`
// only holds its length to them. Returns none when the whole body is in the
// file (or may be kept), else why not.
Failure CopyStored(const HttpCache::Entry& entry, Transfer& t) {
  const HttpGetRequest& r = t.request;
  if (entry.body_bytes() > r.max_body_bytes)
    return AtBound(t, HttpBound::kBodyBytes, BodyOverReason(r.max_body_bytes));
  if (r.keep_stored) return {};
  t.fd = MakeNewFile(r.dir_fd, r.local_path, r.replace_lone_file);
  if (!t.fd.valid()) return WriteFailure(errno);
  switch (CopyBytes(entry.fd(), entry.body_bytes(), t.fd.get(), r.cancel,
                    r.deadline, &t.written, t.clock)) {
    case CopyEnd::kDone:
      return {};
    case CopyEnd::kCancelled:
      return Failure::Cancelled();
    case CopyEnd::kDeadline:
      return AtBound(t, HttpBound::kDeadline, kPastDeadline);
    case CopyEnd::kEnded:
      return Failure::Other("stored copy unreadable: it ends early");
    case CopyEnd::kReadFailed:
      return Failure::Other(std::string("stored copy unreadable: ") +
                            strerror(errno));
    case CopyEnd::kWriteFailed:
      break;
  }
  return WriteFailure(errno);
}

// Answers the running request from the stored `entry`: one fresh
// (kFresh), or one that the 304 whose head the transfer holds confirmed
// (kRevalidated). The cache takes note that the entry served.
HopAnswer AnswerFromCache(std::optional<HttpCache::Entry>&& entry,
                          HttpSource source, Transfer& t) {
  t.source = source;
  HopAnswer answer = {.failure = CopyStored(*entry, t)};
  if (answer.failure.failed()) return answer;
  if (source == HttpSource::kFresh)
    t.cache->Served(*entry, nullptr, 0, 0);
  else
    t.cache->Served(*entry, &t.head, t.request_time, t.response_time);
  if (t.request.keep_stored) t.kept = std::move(entry);
  return answer;
}

// The conditional header lines that revalidate `entry`.
std::vector<std::string> Conditions(const HttpCache::Entry& entry) {
  std::vector<std::string> lines;
  if (!entry.etag().empty()) lines.push_back("If-None-Match: " + entry.etag());
  if (!entry.last_modified().empty())
    lines.push_back("If-Modified-Since: " + entry.last_modified());
  return lines;
}

// One hop with the cache: a request that carries no credentials is answered
// from its stored entry when that is fresh, and otherwise revalidates it.
HopAnswer TakeHop(const HttpHop& hop, CURLM* pool, Transfer& t) {
  const HttpGetRequest& r = t.request;
  t.cache = hop.credentials ? nullptr : r.cache;
  t.key =
      "http://" + hop.host + ":" + std::to_string(hop.port) + hop.key_target;
  std::optional<HttpCache::Entry> entry;
  if (t.cache) entry = t.cache->Find(t.key);
  if (entry && entry->fresh(time(nullptr), r.max_fresh_sec))
    return AnswerFromCache(std::move(entry), HttpSource::kFresh, t);
  std::vector<std::string> conditions =
      entry ? Conditions(*entry) : std::vector<std::string>();
  HopAnswer answer = RunHop(hop, conditions, pool, t);
  const auto not_modified = [&] {
    return !answer.failure.failed() && answer.status == 304 &&
           !conditions.empty();
  };
  // A 304 that names another answer than the one kept matches no stored
  // answer (RFC 9111 4.3.4): the body is asked for in full.
  if (not_modified() && !entry->Matches(t.head)) {
    entry.reset();
    conditions.clear();
    answer = RunHop(hop, conditions, pool, t);
  }
  if (not_modified())
    return AnswerFromCache(std::move(entry), HttpSource::kRevalidated, t);
  return answer;
}

// What the call fails at before its first request, or none.
Failure Refusal(Transfer& t) {
  const HttpGetRequest& r = t.request;
  if (!CurlReady()) return Failure::Other("HTTP client failed");
  if (IsCancelled(r.cancel)) return Failure::Cancelled();
  if (PastDeadline(t)) return AtBound(t, HttpBound::kDeadline, kPastDeadline);
  if (!SendableTarget(r.target)) return Failure::Other("bad request target");
  if (!r.any_address && !MayBePublicHost(r.host))
    return Failure::Other(PrivateAddressReason(r.host));
  return {};
}

// The outcome of the call that ended with `failure` after the last answer
// had `status`; closes the local file.
HttpGetOutcome Finish(Transfer& t, Failure failure, long status) {
  HttpGetOutcome outcome;
  if (failure.kind == FailureKind::kBound) outcome.bound = t.bound;
  if (t.kept) {
    outcome.body_bytes = t.kept->body_bytes();
    outcome.source = t.source;
    outcome.stored = std::move(t.kept);
    return outcome;
  }
  // A file is open only when a 200 answer arrived or a stored body went
  // in; a failed write or close of it fails the call like a broken
  // transfer does.
  if (!t.fd.valid()) {
    outcome.failure =
        failure.failed()
            ? std::move(failure)
            : Failure::Other("HTTP status " + std::to_string(status));
    return outcome;
  }
  // What arrived goes to the file also when the transfer failed, as it
  // would have piece by piece.
  if (!WritePending(t) && !failure.failed())
    failure = WriteFailure(t.write_errno);
  outcome.body_bytes = t.written;
  if (!t.fd.Close() && !failure.failed())
    failure = Failure::Other(std::string("write failed: ") + strerror(errno));
  if (failure.failed()) {
    outcome.failure = std::move(failure);
    return outcome;
  }
  outcome.source = t.source;
  if (t.cache && t.source == HttpSource::kServer)
    outcome.answer = HttpCache::Answer{.url = t.key,
                                       .head = t.head,
                                       .request_time = t.request_time,
                                       .response_time = t.response_time};
  return outcome;
}

}  // namespace

ProxyEnvironment ReadProxyEnvironment() {
  ProxyEnvironment env;
  if (const char* proxy = FirstEnv({"http_proxy", "all_proxy", "ALL_PROXY"}))
    env.proxy = proxy;
  if (const char* list = FirstEnv({"no_proxy", "NO_PROXY"}))
    env.no_proxy = list;
  return env;
}

std::string ProxyEnvironment::For(const std::string& host) const {
  return proxy.empty() || Unproxied(host, no_proxy) ? "" : proxy;
}

bool IsHttpProxy(const std::string& proxy) {
  const size_t colon = proxy.find("://");
  if (colon == std::string::npos) return true;
  const std::string scheme = proxy.substr(0, colon);
  return strcasecmp(scheme.c_str(), "http") == 0 ||
         strcasecmp(scheme.c_str(), "https") == 0;
}

void PinHostAddresses(std::vector<std::string> entries) {
  const std::lock_guard lock(pinned_mutex);
  pinned_addresses = std::move(entries);
}

HttpConnections::HttpConnections() : multi_(KeepingMulti()) {}

HttpConnections::~HttpConnections() {
  if (multi_) curl_multi_cleanup(multi_);
}

void* HttpConnections::MultiFor(bool any_address) {
  if (!any_address && unchecked_ && multi_) {
    curl_multi_cleanup(multi_);
    multi_ = KeepingMulti();
    unchecked_ = false;
  }
  if (any_address) unchecked_ = true;
  return multi_;
}

HttpGetOutcome HttpGetToFile(const HttpGetRequest& request) {
  Transfer t(request);
  if (Failure refused = Refusal(t); refused.failed())
    return Finish(t, std::move(refused), 0);
  CURLM* pool = request.connections
                    ? request.connections->MultiFor(request.any_address)
                    : nullptr;
  HttpHop hop = FirstHop(request);
  for (int redirects = 1;; ++redirects) {
    t.redirected = redirects > 1;
    HopAnswer answer = TakeHop(hop, pool, t);
    if (answer.failure.failed() || answer.location.empty())
      return Finish(t, std::move(answer.failure), answer.status);
    Failure refused = FollowRedirect(request, redirects, answer.location, hop);
    if (refused.failed()) return Finish(t, std::move(refused), answer.status);
  }
}
