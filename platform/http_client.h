// HTTP client: one GET of one request target from one server into one
// local file, on libcurl.
//
// Each call owns its easy handles (one per request) and releases them
// before it returns; nothing is kept between calls but what the cache keeps
// and, with `connections`, the open connections (both below). The request
// is "GET <target> HTTP/1.0" with the given user agent and a Host header,
// and no other header but the credentials, a revalidation's conditions and,
// with `connections`, "Connection: keep-alive": the
// target goes out byte for byte as given, fragment included (no dot
// segment or escape rewriting). Through a proxy it is sent in absolute
// form, "http://host[:port]" followed by the target.
//
// Proxy: from the environment, the way libcurl reads it: http_proxy, else
// all_proxy or ALL_PROXY; none for a host that no_proxy (or NO_PROXY)
// names: "*" for all, host names matching themselves and their subdomains
// (a leading dot optional), IP addresses with an optional /bits prefix.
//
// Answer: only a final status of exactly 200 counts, or an answer from the
// cache (below). The local file is made anew (platform/new_file.h) with
// mode 0644, never more whatever the umask, once the head of a 200 answer
// has arrived, so any other answer leaves the file system untouched; the
// body is written as it arrives. An
// entry that has its name already fails the call then and stays as it
// was, a link of either kind above all, unless `replace_lone_file` lets a
// regular file that no other name links to go. A transfer that breaks, stalls
// or is cancelled after that leaves the bytes written so far in the closed file
// and gives false; so does a body that ends before the length its head
// declared. A target that is empty or holds a blank, a control byte or DEL,
// and a host that does not make a URL, fail before any request is sent.
//
// Addresses: every request of a call, the first and each after a redirect,
// reaches only the public network (platform/public_address.h). A host that
// is an address or "localhost" is judged by its name, through a proxy or
// not; without a proxy every address a name resolves to is judged too,
// before a connection to it is tried, and only public ones are tried
// (through a proxy, the proxy resolves names). Either refusal comes before
// anything is sent there. `any_address` lifts the rule.
//
// Redirects are followed, to http: URLs only, at most 10 of them, and
// only on the port of the request. The request after a redirect carries
// the path and query of its Location (a fragment there is not sent).
//
// Time-outs: connecting (name lookup included) may take connect_timeout_sec;
// once a connection is up, the transfer fails when no byte arrives for
// stall_timeout_sec (the clock restarts with every byte and every request).
// The whole transfer, from the call to its last byte, redirects and the
// retry after a 401 included, may take transfer_timeout_sec, however
// steadily the bytes come, and gives up at `deadline` (that of a larger
// task it belongs to) within 100 ms; a call made at or past `deadline`
// fails at once, sending nothing.
//
// Size: no body, of any answer, may be longer than max_body_bytes. One
// whose head declares a longer Content-Length fails at the end of that
// head, so a 200 answer then creates no local file; one without a length
// (or chunked without its last chunk) fails once it passes the maximum,
// and the local file keeps at most max_body_bytes.
//
// Credentials: offered only when a server answers 401, never preemptively,
// with the strongest scheme the server offers among Basic, Digest and NTLM,
// and only when `host` is one of `auth_hosts` (compared without regard to
// case). They never follow a redirect to another host or port. An empty
// user name with an empty password offers nothing.
//
// Connections: without `connections` every request has a connection of its
// own, closed when its answer is in. With them, a request goes out on an
// open connection to the same host and port (or the same proxy) where one
// is left from an earlier request, and asks the server to keep it open;
// where the server closes, the next request opens a new one. A new
// connection passes the address rules above whatever its request; a
// connection is never taken over by a request that carries another host's
// credentials, which go out per request as above.
//
// Thread: any; the call blocks the calling thread until the transfer ends.
// `cancel` may be set from another thread: the transfer then gives up
// within 100 ms; a call made while it is set fails at once, sending nothing.
// The environment is read during the call.
//
// Cache: with `cache` given, a request that carries no credentials (one
// to a host of `auth_hosts` with a user name or password never does) is
// answered from its stored entry (platform/http_cache.h), keyed by the
// URL it asks for: host, port and target as it goes out (after a redirect,
// the path and query of the Location). An entry fresh within
// max_fresh_sec answers without a request; a stale one with a validator
// goes out with If-None-Match and If-Modified-Since, and on a 304 whose
// validators are the entry's (HttpCache::Entry::Matches) its body is the
// answer. A 304 with other validators speaks of another answer than the
// one kept: the request is sent once more without its conditions, and
// its answer counts as if no entry had been found. Either way the
// local file is made anew as for a 200 and the stored body copied into it,
// within max_body_bytes, the deadline and the cancel flag, so a later
// change of the entry never reaches it; or, with `keep_stored`, no file is
// made and the entry, held to max_body_bytes, goes to `outcome->stored`
// for the caller to read. The call stores nothing: for a 200 answer,
// `outcome->answer` holds what its entry needs, for the caller to store
// from the local file (HttpCache::Store) once it is done with it, so that
// writing the cache may wait until the file itself is on disk. A 304 that
// answers no conditional request is a failure as any status but 200 is.
//
// Failure: never throws. On false, `*err` (when err is not null) is set to
// one short reason without the address: "host not resolved", "proxy not
// resolved", "connection refused (IP port N)", "timed out", "HTTP status
// N", "is a link" (the local file's name is a symbolic link), "exists
// already" (another entry has it), "write failed: <system reason>",
// "cancelled", "too many redirects", "redirect to another port", "redirect
// to a private address", "a private address (A)" (A: the first request's
// host, or the address it resolved to), "bad request target", "body over N
// bytes" (N: max_body_bytes), "transfer over N s" (N: transfer_timeout_sec),
// "deadline passed", "stored copy unreadable: <reason>", or libcurl's own
// text for anything else. On true `*err` is unchanged. `*outcome` (when
// not null) is set on every return (HttpGetOutcome), so that a caller
// tells those failures apart, and answers from the cache from others,
// without reading the reason.
#ifndef TALVENNA_PLATFORM_HTTP_CLIENT_H_
#define TALVENNA_PLATFORM_HTTP_CLIENT_H_

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_cache.h"

class HttpConnections;

struct HttpGetRequest {
  std::string host;  // name or address; an IPv6 address in brackets
  uint16_t port = 80;
  std::string target;  // "/path?query#fragment", sent as it stands
  // The file to write: `local_path` inside the directory open as `dir_fd`
  // (a plain name there), or with AT_FDCWD a path; its directory must
  // exist. A link as its last component is never followed.
  int dir_fd = AT_FDCWD;
  std::string local_path;
  // A copy that the caller made before at local_path may be replaced.
  bool replace_lone_file = false;
  // A body from the cache makes no local file; its entry is handed over
  // (see Cache above). Needs an outcome.
  bool keep_stored = false;
  std::string user_agent;
  std::string user;
  std::string password;
  std::vector<std::string> auth_hosts;  // hosts that may receive user/password
  long connect_timeout_sec = 60;
  long stall_timeout_sec = 60;
  // The largest values leave the transfer without these bounds.
  long transfer_timeout_sec = std::numeric_limits<long>::max();
  uint64_t max_body_bytes = std::numeric_limits<uint64_t>::max();
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* cancel = nullptr;  // optional
  HttpCache* cache = nullptr;                 // optional; owned by the caller
  // Optional; owned by the caller, which uses it from one thread at a time.
  HttpConnections* connections = nullptr;
  // The longest a stored answer counts as fresh, whatever it says; 0 asks
  // the server every time (see Cache below).
  int64_t max_fresh_sec = std::numeric_limits<int64_t>::max();
  // Lets the call reach any address, this machine's own too: only for the
  // tests of this client, whose server listens on 127.0.0.1. Nothing in the
  // program sets it.
  bool any_address = false;
};

// The bound a transfer failed at.
enum class HttpBound {
  kNone,          // it did not fail at a bound
  kBodyBytes,     // the body passed max_body_bytes
  kTransferTime,  // the transfer passed transfer_timeout_sec
  kDeadline,      // the transfer passed its deadline
};

// Where the body of a call came from.
enum class HttpSource {
  kNone,         // the call failed
  kServer,       // a 200 answer
  kRevalidated,  // a stored entry that the server confirmed with 304
  kFresh,        // a fresh stored entry; no request went out
};

struct HttpGetOutcome {
  // Written to the local file, or the kept entry's body; 0 when neither.
  uint64_t body_bytes = 0;
  HttpBound bound = HttpBound::kNone;  // the bound the call failed at
  HttpSource source = HttpSource::kNone;
  // With keep_stored, the entry whose body answered, open for reading.
  std::optional<HttpCache::Entry> stored;
  // A 200 answer to a request that may use the cache: what its entry
  // needs, the body being the local file's.
  std::optional<HttpCache::Answer> answer;
};

// The connections kept open between the calls of one series (an update
// cycle; Connections above): at most kKeptConnections of them, the least
// recently used closed first. Releasing the object closes them all.
// Connections opened by a call that lifts the address rules (any_address)
// are all closed before a call held to them goes out, so that no call
// reaches an address the rules refuse. Thread: one at a time, the one that
// makes the calls (the worker thread of the cycle); the object is not
// copied.
class HttpConnections {
 public:
  static constexpr long kKeptConnections = 8;

  HttpConnections();
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

 private:
  friend bool HttpGetToFile(const HttpGetRequest& request, std::string* err,
                            HttpGetOutcome* outcome);
  // The CURLM handle that holds the connections, for a call that lifts the
  // address rules or not; null when libcurl cannot make one, and the call
  // then uses one of its own.
  void* MultiFor(bool any_address);

  void* multi_ = nullptr;   // CURLM*
  bool unchecked_ = false;  // some connection skipped the address rules
};

// True when the answer had status 200, or came from the cache, and its
// whole body was written to request.local_path and the file was closed, or
// the entry was kept.
bool HttpGetToFile(const HttpGetRequest& request, std::string* err = nullptr,
                   HttpGetOutcome* outcome = nullptr);

// The proxy of the environment, read as under Proxy above (the client
// picks it itself, rather than leaving it to libcurl, because the request
// target it sends depends on it).
struct ProxyEnvironment {
  std::string proxy;     // http_proxy, else all_proxy or ALL_PROXY; "" none
  std::string no_proxy;  // no_proxy, else NO_PROXY
  // The proxy that carries a request to `host`, or "" for none.
  std::string For(const std::string& host) const;
};
ProxyEnvironment ReadProxyEnvironment();

// Whether `proxy` reads requests (an HTTP proxy, which needs the target in
// absolute form) rather than only relaying a connection (SOCKS).
bool IsHttpProxy(const std::string& proxy);

// From now on, for every call in this process, name lookups of the hosts
// in `entries` give the addresses there instead of the system resolver's;
// each entry is "host:port:address[,address...]" as libcurl's
// CURLOPT_RESOLVE takes it, and an empty list ends the pinning. For tests,
// which may not change the machine's resolver; nothing in the program
// calls it. Any thread.
void PinHostAddresses(std::vector<std::string> entries);

// The reason a transfer gives when its body passes `max_body_bytes`:
// "body over N bytes".
inline std::string BodyOverReason(uint64_t max_body_bytes) {
  return "body over " + std::to_string(max_body_bytes) + " bytes";
}

#endif  // TALVENNA_PLATFORM_HTTP_CLIENT_H_
