// TestHttpServer: a scriptable HTTP server on 127.0.0.1 for tests.
//
// The object starts tests/http_server.py (python3, standard library only)
// as a process of its own and stops it in its destructor: a fork of one
// python3 that the first object starts and the test program's exit ends. The
// script is found as $TALVENNA_SOURCE_DIR/tests/http_server.py (CMake sets the
// variable for every test), else beside this file's source. The server answers
// requests from routes keyed by host and target, both as an origin server and
// as an HTTP proxy, so that a test may use any host name by pointing http_proxy
// at ProxyUrl() (see ScopedProxyEnv). Unknown routes get 404.
//
// Thread: use one object from one thread at a time. Any failure to start
// or to talk to the server aborts the test program with a message.
#ifndef TALVENNA_TESTS_HTTP_SERVER_H_
#define TALVENNA_TESTS_HTTP_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct TestResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  double delay_sec = 0;  // wait this long before answering
  // Send that many body bytes, then nothing more; the socket stays open
  // until the server stops.
  long stall_after = -1;
  // Send that many body bytes, then reset the connection (SO_LINGER 0).
  long reset_after = -1;
  std::string location;  // a Location header (use status 301/302)
  // When either is set: 401 with WWW-Authenticate: Basic realm=... unless
  // the request carries exactly these.
  std::string basic_user, basic_pass;
  // The body is sent this many times over, one copy after the other; -1
  // sends it without end, until the client goes away. Content-Length
  // (unless `headers` name one) is the whole length; without end there is
  // none.
  long repeat = 1;
  // Transfer-Encoding: chunked instead of a length; the last chunk follows
  // the body, except without end and after stall_after or reset_after.
  bool chunked = false;
  // When above 0: the body goes out one byte at a time, this long before
  // each.
  double trickle_sec = 0;
  // Each answer waits, after delay_sec, until Release() names the route.
  bool held = false;
};

struct TestRequest {
  std::string request_line;  // "GET /x HTTP/1.0", as received
  std::string host;          // without port, lower case
  std::string target;        // path with query, also for absolute-form
  std::vector<std::pair<std::string, std::string>> headers;
  // The request line and the header lines as received, byte for byte,
  // through the blank line that ends them.
  std::string head;
  int connection = 0;  // the number of the connection it came on, from 1
  // The value of the first header of that name (any case), or "".
  std::string Header(const std::string& lower_name) const;
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string ProxyUrl() const;  // "http://127.0.0.1:PORT"
  // Answers GETs of `target` (path with query) on `host` (without port)
  // with `r` from now on; in effect when this returns.
  void Serve(const std::string& host, const std::string& target,
             const TestResponse& r);
  // Sends the held answers of the route (TestResponse::held) and lets
  // those that come later go out at once.
  void Release(const std::string& host, const std::string& target);
  // In arrival order, from the `from`-th on.
  std::vector<TestRequest> Requests(size_t from = 0) const;
  size_t RequestCount() const;  // Requests().size(), without the requests
  // Whether a request that asks for it (Connection: keep-alive) has its
  // connection kept open for the next, from now on; until then, and with
  // false, every answer says "Connection: close" and ends its connection.
  // An answer whose end the client can only tell by the close (chunked
  // without a length, without end, stalled or reset) closes all the same.
  void KeepConnections(bool keep);

 private:
  std::string ReadLine() const;

  FILE* to_ = nullptr;    // the server's stdin
  FILE* from_ = nullptr;  // the server's stdout
  uint16_t port_ = 0;
};

// Serves the product's feed at http://<feed_host>/rss.html: two items,
// "Granite" and "Basalt", whose <template> names
// http://tpl.example/tpl/item.html, which answers "<h1>{title}</h1>" to the
// presentation query `query`. The pages come out as "<h1>Granite</h1>" and
// "<h1>Basalt</h1>".
void ServeTwoItemSite(TestHttpServer& server, const std::string& feed_host,
                      const std::string& query);

// Sets the proxy environment of libcurl for the life of the object:
// http_proxy to `proxy_url` (unset when empty), no_proxy to `no_proxy` (unset
// when empty), with all_proxy and the upper-case names unset, and puts back
// what was there before.
class ScopedProxyEnv {
 public:
  explicit ScopedProxyEnv(const std::string& proxy_url,
                          const std::string& no_proxy = "");
  ~ScopedProxyEnv();
  ScopedProxyEnv(const ScopedProxyEnv&) = delete;
  ScopedProxyEnv& operator=(const ScopedProxyEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

#endif  // TALVENNA_TESTS_HTTP_SERVER_H_
