// HTTP client: one GET of one request target from one server into one new
// local file, or into the caller's hands as an entry of the private cache,
// on libcurl. What a user sees of it is README's "What a download sends",
// "What a download may reach" and "The HTTP cache"; each declaration below
// holds its own part of the contract.
//
// Ownership: a call owns its easy handles (one per request) and the local
// file while it writes it, and releases them before it returns; only what
// the caller's HttpCache keeps and the open connections of the caller's
// HttpConnections outlive it.
// Thread: any; a call blocks its thread until the transfer ends, reading
// `cancel` and the request's clock, which other threads may set and move
// meanwhile; the environment (the proxy) is read during the call.
// Failure: nothing throws; every call returns its HttpGetOutcome, whose
// `failure` says whether, of what kind and why it failed.
#ifndef TALVENNA_PLATFORM_HTTP_CLIENT_H_
#define TALVENNA_PLATFORM_HTTP_CLIENT_H_

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/http_cache.h"
#include "platform/transfer_options.h"

class HttpConnections;

struct HttpGetRequest {
  // A name or an address, an IPv6 address in brackets. Every request of the
  // call, the first and each after a redirect, reaches only the public
  // network, by the rule of README's "What a download may reach"
  // (platform/public_address.h); a refusal comes before anything is sent
  // there.
  std::string host;
  uint16_t port = 80;
  // "/path?query#fragment": goes out byte for byte as given, fragment
  // included, with no dot segment or escape rewritten; through an HTTP proxy
  // in absolute form, "http://host[:port]" and the target. One that is empty
  // or holds a blank, a control byte or DEL is never sent.
  std::string target;
  // The file to make: `local_path` inside the directory open as `dir_fd` (a
  // plain name there), or with AT_FDCWD a path; its directory must exist.
  // It is made anew (platform/new_file.h, mode 0644 whatever the umask) once
  // the head of a 200 answer has arrived, so any other answer leaves the
  // file system untouched; an entry that has its name already, a link of
  // either kind above all, fails the call then and stays as it was.
  int dir_fd = AT_FDCWD;
  std::string local_path;
  // A regular file at local_path that no other name links to (a copy this
  // caller made before) may be replaced.
  bool replace_lone_file = false;
  // The user agent, the credentials, and the two waits: connecting (name
  // lookup included) may take connect_timeout_sec; once a connection is up,
  // the call fails when no byte arrives for stall_timeout_sec on `clock`,
  // which restarts with every byte and every request.
  TransferOptions transfer;
  // The hosts that may receive transfer.user and transfer.password,
  // compared without regard to case. They are offered only when such a host
  // answers 401, never preemptively, with the strongest scheme it offers
  // among Basic, Digest and NTLM, and never to another host or port that a
  // redirect leads to; an empty user name with an empty password offers
  // nothing.
  std::vector<std::string> auth_hosts;
  // The whole call, from its start to its last byte, redirects and the retry
  // after a 401 included, may take this long on `clock`, however steadily
  // the bytes come. The largest value leaves it unbounded.
  long transfer_timeout_sec = std::numeric_limits<long>::max();
  // No body of any answer, a stored one included, may be longer. One whose
  // head declares more fails at the end of that head, so a 200 answer then
  // makes no file; one without a length (or chunked without its last chunk)
  // fails once it passes the maximum, the file keeping at most that much.
  uint64_t max_body_bytes = std::numeric_limits<uint64_t>::max();
  // The deadline of a larger task the call belongs to, on `clock`: the call
  // gives up at it within 100 ms, and one made at or past it fails at once,
  // sending nothing.
  Clock::time_point deadline = Clock::time_point::max();
  // What the stall, transfer time and deadline are judged on; null:
  // SteadyClock(). Owned by the caller, and alive for the call.
  const Clock* clock = nullptr;
  // Optional; may be set from another thread: the transfer then gives up
  // within 100 ms, and a call made while it is set fails at once, sending
  // nothing.
  const std::atomic<bool>* cancel = nullptr;
  // Optional; owned by the caller. A request that carries no credentials
  // (one to a host of auth_hosts with a user name or password never does) is
  // answered from its entry by the rules of README's "The HTTP cache": fresh
  // within max_fresh_sec without a request, else revalidated. The key is the
  // URL the request asks for: host, port and target as it goes out (after a
  // redirect, the path and query of the Location). A stored body goes into
  // the local file made as for a 200, within max_body_bytes, the deadline and
  // the cancel flag, so that a later change of the entry never reaches it.
  // The call stores nothing: see HttpGetOutcome::answer.
  HttpCache* cache = nullptr;
  // A stored body that answers makes no local file: the entry goes to
  // HttpGetOutcome::stored for the caller to read.
  bool keep_stored = false;
  // The longest a stored answer counts as fresh, whatever it says; 0 asks
  // the server every time.
  int64_t max_fresh_sec = std::numeric_limits<int64_t>::max();
  // Optional; owned by the caller, which uses it from one thread at a time.
  // Without it every request has a connection of its own, closed when its
  // answer is in; with it, see HttpConnections.
  HttpConnections* connections = nullptr;
  // Lifts the address rule of `host`: only for the tests of this client,
  // whose server listens on 127.0.0.1. Nothing in the program sets it.
  bool any_address = false;
};

// The bound a call failed at.
enum class HttpBound {
  kNone,          // it did not fail at a bound
  kBodyBytes,     // a body passed max_body_bytes
  kTransferTime,  // the call passed transfer_timeout_sec
  kDeadline,      // the call passed its deadline
};

// Where the body of a call came from.
enum class HttpSource {
  kNone,         // the call failed
  kServer,       // a 200 answer
  kRevalidated,  // a stored entry that the server confirmed with 304
  kFresh,        // a fresh stored entry; no request went out
};

struct HttpGetOutcome {
  // The reason is short and names no address: "host not resolved", "proxy
  // not resolved", "connection refused (IP port N)", "timed out", "HTTP
  // status N", "is a link" (the local file's name is a symbolic link),
  // "exists already" (another entry has it), "write failed: <system
  // reason>", "cancelled", "too many redirects", "bad redirect", "redirect
  // to another port", "redirect to a private address", "a private address
  // (A)" (A: the first request's host, or the address it resolved to), "bad
  // request target", "body over N bytes" (N: max_body_bytes, see
  // BodyOverReason), "transfer over N s" (N: transfer_timeout_sec),
  // "deadline passed", "stored copy unreadable: <reason>", "HTTP client
  // failed" (libcurl could not be set up), or libcurl's own text for
  // anything else. The kind is kBound exactly when `bound` is not
  // kNone, kCancelled for "cancelled".
  Failure failure;
  // Written to the local file, also by a call that failed; or the kept
  // entry's body; 0 when neither.
  uint64_t body_bytes = 0;
  HttpBound bound = HttpBound::kNone;
  HttpSource source = HttpSource::kNone;
  // With keep_stored, the entry whose body answered, open for reading.
  std::optional<HttpCache::Entry> stored;
  // A 200 answer to a request that may use the cache: what its entry needs
  // besides the body, which is the local file's, for the caller to store
  // (HttpCache::Store) once the file itself is on disk.
  std::optional<HttpCache::Answer> answer;
};

// The connections kept open between the calls of one series (an update
// cycle): a request goes out on an open connection to the same host and
// port (or the same proxy) where one is left from an earlier request, and
// asks the server to keep it open ("Connection: keep-alive"); where the
// server closes, the next request opens a new one. A new connection passes
// the address rule of HttpGetRequest::host whatever its request, and the
// credentials go out per request, never with the connection. At most
// kKeptConnections stay open, the least recently used closed first;
// releasing the object closes them all, and those a call that lifts the
// address rule (any_address) opened are all closed before a call held to it
// goes out. Thread: one at a time, the one that makes the calls.
class HttpConnections {
 public:
  static constexpr long kKeptConnections = 8;

  HttpConnections();
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

 private:
  friend HttpGetOutcome HttpGetToFile(const HttpGetRequest& request);
  // The CURLM handle that holds the connections, for a call that lifts the
  // address rule or not; null when libcurl cannot make one, and the call
  // then uses one of its own.
  void* MultiFor(bool any_address);

  void* multi_ = nullptr;   // CURLM*
  bool unchecked_ = false;  // some connection skipped the address rule
};

// GETs `request` (HTTP/1.0, with a Host header, the user agent and no other
// header but the credentials, a revalidation's conditions and, with
// connections, "Connection: keep-alive"). Only a final status of exactly
// 200 counts, or an answer from the cache; redirects are followed by the
// rule of FollowRedirect (platform/http_hop.h). Succeeds when the whole body
// was written to the local file and the file was closed, or the entry was
// kept. A transfer that breaks, stalls or is cancelled once the file is made
// leaves the bytes written so far in the closed file and fails; so does a
// body that ends before the length its head declared.
HttpGetOutcome HttpGetToFile(const HttpGetRequest& request);

// The proxy of the environment, read the way libcurl reads it (the client
// picks it itself, because the request target it sends depends on it).
struct ProxyEnvironment {
  std::string proxy;     // http_proxy, else all_proxy or ALL_PROXY; "" none
  std::string no_proxy;  // no_proxy, else NO_PROXY
  // The proxy that carries a request to `host`, or "" for none: none for a
  // host that no_proxy names: "*" for all, host names matching themselves
  // and their subdomains (a leading dot optional), IP addresses with an
  // optional /bits prefix. Through a proxy, the proxy resolves names.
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

// The reason a transfer gives when a body passes `max_body_bytes`.
inline std::string BodyOverReason(uint64_t max_body_bytes) {
  return "body over " + std::to_string(max_body_bytes) + " bytes";
}

#endif  // TALVENNA_PLATFORM_HTTP_CLIENT_H_
