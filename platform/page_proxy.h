// PageProxy: the HTTP proxy that every request of the web engine's shown
// pages goes through, so that a page reaches only public addresses of the
// hosts it may reach. The engine resolves names itself; the proxy stands
// in its way, resolves each name again and connects only where the rule
// lets it.
//
// It listens on 127.0.0.1 at a port the kernel picks (port()) and takes
// plain HTTP requests in absolute form ("GET http://host/path HTTP/1.1")
// and CONNECT for https ("CONNECT host:443 HTTP/1.1"), one request per
// connection (it asks the server to close after its answer); a connection
// that carries nothing for two minutes is closed. A request is
// answered "403 Forbidden" and nothing is sent anywhere when its port is
// neither 80 nor 443, when `host_allowed` refuses its host, or, without an
// upstream proxy, when its host resolves to no public address
// (platform/public_address.h); an address that is not public is never
// connected to. Only public addresses of the name are tried, in the order
// the lookup gives them. Anything else that is not such a request is
// answered "400 Bad Request"; a server that cannot be reached, "502 Bad
// Gateway".
//
// Upstream: when the environment names an HTTP proxy for the host, as it
// does for downloads (platform/http_client.h: http_proxy, all_proxy,
// no_proxy; read once, when the proxy is made), the request goes to that
// proxy as it came (a tunnel as a CONNECT of its own), which resolves the
// name: the host is then judged by its name only, as a download's is. A
// user name and password in the proxy's address are offered to it with
// Basic. A SOCKS proxy there is not used: the request goes as without one.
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

  // Starts listening. `host_allowed` is called on the proxy's threads with
  // a host name in lower case, without a trailing dot.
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
