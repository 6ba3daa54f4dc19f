#include "platform/page_proxy.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/http_client.h"
#include "platform/public_address.h"

namespace {

// A request head larger than this is not one a page sends.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// How long a client may take to send its head, and a server to take the
// connection.
constexpr int kHeadTimeoutMs = 30'000;
constexpr int kConnectTimeoutMs = 30'000;
// A relay that carries nothing for this long ends, so that tunnels the
// engine keeps for later do not hold connections for ever.
constexpr int kIdleTimeoutMs = 120'000;

std::mutex lookup_mutex;
PageProxyLookup process_lookup;  // guarded by lookup_mutex

std::vector<sockaddr_storage> SystemResolve(const std::string& host,
                                            uint16_t port) {
  std::vector<sockaddr_storage> found;
  addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) !=
      0)
    return found;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage address = {};
    memcpy(&address, a->ai_addr, a->ai_addrlen);
    found.push_back(address);
  }
  freeaddrinfo(list);
  return found;
}

socklen_t LengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6)
                                       : sizeof(sockaddr_in);
}

// A connection to `address` within kConnectTimeoutMs, or -1; gives up
// when `stop` becomes readable.
int SystemConnect(const sockaddr_storage& address, int stop) {
  ScopedFd fd(
      socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return -1;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
              LengthOf(address)) != 0) {
    if (errno != EINPROGRESS) return -1;
    pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {stop, POLLIN, 0}};
    if (poll(fds, 2, kConnectTimeoutMs) <= 0 || fds[1].revents) return -1;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
        error != 0)
      return -1;
  }
  return fd.release();
}

bool PublicAddress(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return IsPublicAddress(
        AF_INET,
        reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr));
  if (address.ss_family == AF_INET6)
    return IsPublicAddress(
        AF_INET6,
        reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr));
  return false;
}

// Whether the peer of the loopback connection `fd` is a socket of this
// user, by the owner /proc/net/tcp (or tcp6) gives the peer's end.
bool PeerIsThisUser(int fd) {
  sockaddr_in6 peer = {}, own = {};
  socklen_t peer_len = sizeof peer, own_len = sizeof own;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0 ||
      peer.sin6_family != AF_INET)
    return false;
  const auto& peer4 = reinterpret_cast<const sockaddr_in&>(peer);
  const auto& own4 = reinterpret_cast<const sockaddr_in&>(own);
  char local[32], remote[32];
  snprintf(local, sizeof local, "%08X:%04X", peer4.sin_addr.s_addr,
           ntohs(peer4.sin_port));
  snprintf(remote, sizeof remote, "%08X:%04X", own4.sin_addr.s_addr,
           ntohs(own4.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer, retransmits;
    long uid = -1;
    if (!(fields >> slot >> from >> to >> state >> queues >> timer >>
          retransmits >> uid))
      continue;
    if (from == local && to == remote)
      return uid == static_cast<long>(getuid());
  }
  return false;
}

// Sends all of `data`, or false.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Answer(int fd, const char* status) {
  SendAll(fd, std::string("HTTP/1.1 ") + status +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Reads the request head from `fd` into `head` (through its blank line;
// what follows it goes to `rest`), or false.
bool ReadHead(int fd, int stop, std::string& head, std::string& rest) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = data.substr(0, end + 4);
      rest = data.substr(end + 4);
      return true;
    }
    if (data.size() > kMaxHeadBytes) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(fds, 2, kHeadTimeoutMs) <= 0 || fds[1].revents) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
}

// Copies what each side sends to the other until both have ended, either
// fails, both are idle for kIdleTimeoutMs or the proxy goes.
void Relay(int a, int b, int stop) {
  bool open[2] = {true, true};  // a → b, b → a
  char buffer[16384];
  while (open[0] || open[1]) {
    pollfd fds[3] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0},
                     {b, static_cast<short>(open[1] ? POLLIN : 0), 0},
                     {stop, POLLIN, 0}};
    const int ready = poll(fds, 3, kIdleTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[2].revents) return;
    for (int side = 0; side < 2; ++side) {
      if (!open[side] || !fds[side].revents) continue;
      const int from = side == 0 ? a : b, to = side == 0 ? b : a;
      const ssize_t n = recv(from, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        open[side] = false;
        shutdown(to, SHUT_WR);
        continue;
      }
      if (!SendAll(to, std::string_view(buffer, static_cast<size_t>(n))))
        return;
    }
  }
}

// What a request asks the proxy for.
struct Request {
  bool tunnel = false;  // CONNECT
  std::string host;     // lower case, no trailing dot; IPv6 in brackets
  uint16_t port = 0;
  // For a plain request: the head to send the server, in origin form and
  // asking it to close after its answer.
  std::string origin_head;
};

// Splits "host[:port]" (the host an IPv6 address in brackets); false when
// it does not parse.
bool SplitAuthority(std::string_view authority, uint16_t default_port,
                    std::string& host, uint16_t& port) {
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return false;
  size_t colon = authority.rfind(':');
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    colon = close + 1 < authority.size() ? close + 1 : std::string_view::npos;
    if (colon != std::string_view::npos && authority[colon] != ':')
      return false;
  }
  port = default_port;
  if (colon != std::string_view::npos) {
    const std::string digits(authority.substr(colon + 1));
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const long value = strtol(digits.c_str(), nullptr, 10);
    if (value <= 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  host.assign(authority);
  for (char& c : host) c = static_cast<char>(tolower(c));
  if (host.ends_with('.')) host.pop_back();
  return !host.empty();
}

// Headers that concern the connection to the proxy, not the server's.
bool HopByHop(std::string_view line) {
  for (const char* name : {"connection:", "proxy-connection:", "keep-alive:",
                           "proxy-authorization:"})
    if (line.size() >= strlen(name) &&
        strncasecmp(line.data(), name, strlen(name)) == 0)
      return true;
  return false;
}

bool ParseRequest(const std::string& head, Request& request) {
  const size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  if (!version.starts_with("HTTP/1.")) return false;
  if (method == "CONNECT") {
    request.tunnel = true;
    return SplitAuthority(target, 0, request.host, request.port) &&
           request.port != 0;
  }
  constexpr std::string_view kScheme = "http://";
  if (target.size() <= kScheme.size() ||
      strncasecmp(target.c_str(), kScheme.data(), kScheme.size()) != 0)
    return false;
  const size_t path = target.find_first_of("/?#", kScheme.size());
  const std::string authority =
      target.substr(kScheme.size(), path - kScheme.size());
  if (!SplitAuthority(authority, 80, request.host, request.port)) return false;
  std::string origin = path == std::string::npos ? "/" : target.substr(path);
  if (origin.front() != '/') origin = "/" + origin;
  origin = origin.substr(0, origin.find('#'));
  request.origin_head = method + " " + origin + " " + version + "\r\n";
  size_t at = line_end + 2;
  while (at < head.size()) {
    const size_t end = head.find("\r\n", at);
    if (end == at) break;  // the blank line
    const std::string_view header(head.data() + at, end - at);
    if (!HopByHop(header)) {
      request.origin_head.append(header);
      request.origin_head += "\r\n";
    }
    at = end + 2;
  }
  request.origin_head += "Connection: close\r\n\r\n";
  return true;
}

// The host and port of the HTTP proxy URL `proxy` (default port 1080, as
// for downloads) and, for the user name and password it holds, the header
// line that offers them ("" for none); or false.
bool ProxyAddress(const std::string& proxy, std::string& host, uint16_t& port,
                  std::string& credentials) {
  std::string_view rest = proxy;
  const size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  credentials.clear();
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string escaped(rest.substr(0, at));
    gchar* user_info = g_uri_unescape_string(escaped.c_str(), nullptr);
    if (!user_info) return false;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(user_info),
                                     strlen(user_info));
    credentials = std::string("Proxy-Authorization: Basic ") + encoded + "\r\n";
    g_free(encoded);
    g_free(user_info);
    rest.remove_prefix(at + 1);
  }
  if (!SplitAuthority(rest, 1080, host, port)) return false;
  if (host.starts_with('[') && host.ends_with(']'))
    host = host.substr(1, host.size() - 2);
  return true;
}

}  // namespace

void SetPageProxyLookup(PageProxyLookup lookup) {
  const std::lock_guard lock(lookup_mutex);
  process_lookup = std::move(lookup);
}

PageProxy::PageProxy(std::function<bool(const std::string& host)> host_allowed)
    : host_allowed_(std::move(host_allowed)) {
  {
    const std::lock_guard lock(lookup_mutex);
    lookup_ = process_lookup;
  }
  const ProxyEnvironment env = ReadProxyEnvironment();
  if (!env.proxy.empty() && IsHttpProxy(env.proxy)) {
    upstream_http_ = env.proxy;
    no_proxy_ = env.no_proxy;
  }
  stop_ = ScopedFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  listener_ = ScopedFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!stop_.valid() || !listener_.valid()) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof address;
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), len) != 0 ||
      listen(listener_.get(), 64) != 0 ||
      getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address),
                  &len) != 0)
    return;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

PageProxy::~PageProxy() {
  if (stop_.valid()) {
    const uint64_t one = 1;
    if (write(stop_.get(), &one, sizeof one) < 0) {
      // An eventfd write fails only on overflow, which one write cannot
      // reach; the threads see the stop all the same.
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended: nothing adds to the list any more.
  for (Connection& c : connections_) c.thread.join();
}

void PageProxy::Accept() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int client = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (open_ >= kMaxConnections || !PeerIsThisUser(client)) {
      close(client);
      continue;
    }
    const std::lock_guard lock(mutex_);
    // The threads of connections that have ended are joined here, so that
    // a long run keeps none of them.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->done) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    ++open_;
    Connection& c = connections_.emplace_back();
    c.thread = std::thread([this, client, &c] {
      Serve(client);
      --open_;
      c.done = true;
    });
  }
}

void PageProxy::Serve(int client_fd) {
  const ScopedFd client(client_fd);
  std::string head, rest;
  if (!ReadHead(client.get(), stop_.get(), head, rest)) return;
  Request request;
  if (!ParseRequest(head, request))
    return Answer(client.get(), "400 Bad Request");
  std::string bare = request.host;
  if (bare.starts_with('[') && bare.ends_with(']'))
    bare = bare.substr(1, bare.size() - 2);
  if ((request.port != 80 && request.port != 443) || !host_allowed_(bare))
    return Answer(client.get(), "403 Forbidden");

  ScopedFd server;
  const std::string upstream =
      upstream_http_.empty()
          ? ""
          : ProxyEnvironment{upstream_http_, no_proxy_}.For(request.host);
  if (!upstream.empty()) {
    // The user's proxy resolves the name, so only the name is judged; the
    // proxy gets the request as it came.
    if (!MayBePublicHost(request.host))
      return Answer(client.get(), "403 Forbidden");
    std::string host, credentials;
    uint16_t port = 0;
    if (!ProxyAddress(upstream, host, port, credentials))
      return Answer(client.get(), "502 Bad Gateway");
    for (const sockaddr_storage& address : SystemResolve(host, port)) {
      server = ScopedFd(SystemConnect(address, stop_.get()));
      if (server.valid()) break;
    }
    if (!server.valid()) return Answer(client.get(), "502 Bad Gateway");
    const std::string authority =
        request.host +
        (request.port == 80 ? "" : ":" + std::to_string(request.port));
    if (request.tunnel) {
      head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
             "\r\n" + credentials + "\r\n";
    } else {
      head = request.origin_head;
      const size_t line_end = head.find("\r\n");
      const size_t sp1 = head.find(' ');
      const size_t sp2 = head.rfind(' ', line_end);
      head.replace(sp1 + 1, sp2 - sp1 - 1,
                   "http://" + authority + head.substr(sp1 + 1, sp2 - sp1 - 1));
      head.insert(head.size() - 2, credentials);
    }
    if (!SendAll(server.get(), head) || !SendAll(server.get(), rest)) return;
    return Relay(client.get(), server.get(), stop_.get());
  }

  const std::vector<sockaddr_storage> addresses =
      lookup_.resolve ? lookup_.resolve(bare, request.port)
                      : SystemResolve(bare, request.port);
  bool any_public = false;
  for (const sockaddr_storage& address : addresses) {
    if (!PublicAddress(address)) continue;
    any_public = true;
    server = ScopedFd(lookup_.connect ? lookup_.connect(address)
                                      : SystemConnect(address, stop_.get()));
    if (server.valid()) break;
  }
  if (!any_public) return Answer(client.get(), "403 Forbidden");
  if (!server.valid()) return Answer(client.get(), "502 Bad Gateway");
  if (request.tunnel) {
    if (!SendAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n"))
      return;
  } else if (!SendAll(server.get(), request.origin_head)) {
    return;
  }
  if (!SendAll(server.get(), rest)) return;
  Relay(client.get(), server.get(), stop_.get());
}
