// PageProxy: the HTTP proxy that every request of the web engine's shown
// pages goes through, so that a page reaches only public addresses of the
// hosts it may reach (README, "What a page on show may reach"). The engine
// resolves names itself; the proxy stands in its way, resolves each name
// again and connects only where the rule lets it.
//
// Peers: only connections from processes of this user are served (the
// engine's network process is one): the owner of the peer's socket is
// looked up in /proc/net/tcp, and any other connection is closed unheard.
//
// Thread: the proxy has a thread of its own that accepts connections and
// one per connection (at most kMaxConnections at a time, more are closed
// unheard), because name lookups and connections block, and the thread
// that makes the proxy is the saver's UI thread, which must go on hearing
// input. The object may be made and destroyed on any thread; destroying
// it closes every connection and joins every thread it started.
//
// Failure: a proxy that cannot listen has port() 0; nothing throws.
#ifndef TALVENNA_PLATFORM_PAGE_PROXY_H_
#define TALVENNA_PLATFORM_PAGE_PROXY_H_

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/scoped_fd.h"

// How the proxy finds and reaches a host; by default the system's resolver
// (getaddrinfo) and a plain connect(2). Tests, which may not change the
// system's resolver and send nothing but to 127.0.0.1, fill it with
// tables.
struct PageProxyLookup {
  // The addresses of `host` with `port` filled in, in the order to try.
  std::function<std::vector<sockaddr_storage>(const std::string& host,
                                              uint16_t port)>
      resolve;
  // A connected socket to `address`, or -1.
  std::function<int(const sockaddr_storage& address)> connect;
};

// From now on, every PageProxy made in this process uses `lookup` (an
// empty one: the system's). Any thread.
void SetPageProxyLookup(PageProxyLookup lookup);

class PageProxy {
 public:
  static constexpr int kMaxConnections = 64;

  // Starts listening on 127.0.0.1 at a port the kernel picks, for plain
  // HTTP requests in absolute form ("GET http://host/path HTTP/1.1") and
  // CONNECT for https, one request per connection (it asks the server to
  // close after its answer); a connection silent for two minutes is
  // closed. A request whose port is neither 80 nor 443, whose host
  // `host_allowed` refuses (called on the proxy's threads with the host in
  // lower case, without a trailing dot), or, without an upstream proxy,
  // whose host resolves to no public address (platform/public_address.h)
  // is answered "403 Forbidden" and nothing is sent anywhere; only public
  // addresses are tried, in the lookup's order. Anything else is "400 Bad
  // Request"; a server out of reach, "502 Bad Gateway".
  //
  // Upstream: when the environment names an HTTP proxy for the host, as for
  // downloads (http_proxy, all_proxy, no_proxy, read here), the request
  // goes to it as it came (a tunnel as a CONNECT of its own), and the host
  // is judged by its name only, as a download's is. A user name and
  // password in the proxy's address are offered to it with Basic. A SOCKS
  // proxy there is not used: the request goes as without one.
  explicit PageProxy(std::function<bool(const std::string& host)> host_allowed);
  ~PageProxy();
  PageProxy(const PageProxy&) = delete;
  PageProxy& operator=(const PageProxy&) = delete;

  // The port on 127.0.0.1, or 0 when the proxy could not listen.
  uint16_t port() const { return port_; }

 private:
  void Accept();
  void Serve(int client);

  std::function<bool(const std::string&)> host_allowed_;
  PageProxyLookup lookup_;
  std::string upstream_http_;  // the user's proxy URL for http, or ""
  std::string no_proxy_;
  ScopedFd listener_;
  ScopedFd stop_;  // an eventfd, readable once the proxy goes
  uint16_t port_ = 0;
  std::thread acceptor_;
  struct Connection {
    std::thread thread;
    std::atomic<bool> done = false;
  };
  std::mutex mutex_;
  std::list<Connection> connections_;  // guarded by mutex_
  std::atomic<int> open_ = 0;
};

#endif  // TALVENNA_PLATFORM_PAGE_PROXY_H_
