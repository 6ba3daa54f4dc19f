#include "platform/page_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/http_server.h"

namespace {

sockaddr_storage Address(const std::string& text, uint16_t port) {
  sockaddr_storage address = {};
  if (text.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
  }
  return address;
}

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What comes back on `fd` until it closes or 5 s pass.
std::string ReadAll(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// Sends `request` to the proxy on `port` and gives back its whole answer.
std::string Ask(uint16_t port, const std::string& request) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "(no connection)";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = ReadAll(fd);
  close(fd);
  return answer;
}

std::string StatusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// A table for the proxy's name lookups, with public addresses that stand
// for the test server: a connection to one of them goes to the server on
// 127.0.0.1, and nothing ever leaves the machine.
class PageProxyTest : public ::testing::Test {
 protected:
  PageProxyTest() {
    SetPageProxyLookup(
        {.resolve =
             [this](const std::string& host, uint16_t port) {
               std::vector<sockaddr_storage> found;
               const auto it = names_.find(host);
               if (it != names_.end())
                 for (const std::string& a : it->second)
                   found.push_back(Address(a, port));
               return found;
             },
         .connect =
             [this](const sockaddr_storage& address) {
               char text[INET6_ADDRSTRLEN] = "";
               const void* ip =
                   address.ss_family == AF_INET
                       ? static_cast<const void*>(
                             &reinterpret_cast<const sockaddr_in*>(&address)
                                  ->sin_addr)
                       : &reinterpret_cast<const sockaddr_in6*>(&address)
                              ->sin6_addr;
               inet_ntop(address.ss_family, ip, text, sizeof text);
               {
                 const std::lock_guard lock(mutex_);
                 connected_.push_back(text);
               }
               return std::string(text) == kStandIn
                          ? ConnectLoopback(server_.port())
                          : -1;
             }});
  }
  ~PageProxyTest() override { SetPageProxyLookup({}); }

  std::vector<std::string> Connected() {
    const std::lock_guard lock(mutex_);
    return connected_;
  }

  static constexpr char kStandIn[] = "203.0.113.7";
  TestHttpServer server_;
  ScopedProxyEnv no_proxy_{""};
  std::map<std::string, std::vector<std::string>> names_ = {
      {"www.talvenna.example", {kStandIn}},
      {"both.talvenna.example", {"127.0.0.1", kStandIn}},
      {"lo.talvenna.example", {"127.0.0.1"}},
      {"lan.talvenna.example", {"10.9.8.7"}},
      {"shared.talvenna.example", {"100.64.1.2"}},
      {"v6.talvenna.example", {"::1"}},
      {"mapped.talvenna.example", {"::ffff:127.0.0.1"}},
      {"nat64.talvenna.example", {"64:ff9b::a00:1"}},
  };
  std::mutex mutex_;
  std::vector<std::string> connected_;  // guarded by mutex_
};

bool ProductHost(const std::string& host) {
  return host == "talvenna.example" || host.ends_with(".talvenna.example");
}

TEST_F(PageProxyTest, APlainRequestGoesToThePublicAddressInOriginForm) {
  server_.Serve("www.talvenna.example", "/counter?id=1",
                {.body = "counted", .headers = {{"Connection", "keep-alive"}}});
  PageProxy proxy(ProductHost);
  ASSERT_NE(proxy.port(), 0);
  const std::string answer =
      Ask(proxy.port(),
          "GET http://WWW.talvenna.example./counter?id=1#top HTTP/1.1\r\n"
          "Host: www.talvenna.example\r\nProxy-Connection: keep-alive\r\n"
          "Connection: keep-alive\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK");
  EXPECT_TRUE(answer.ends_with("counted"));
  ASSERT_EQ(server_.Requests().size(), 1u);
  const TestRequest r = server_.Requests()[0];
  EXPECT_EQ(r.head,
            "GET /counter?id=1 HTTP/1.1\r\nHost: www.talvenna.example\r\n"
            "Accept: */*\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Connected(), std::vector<std::string>{kStandIn});
}

// The tunnel carries whatever the two ends say; here a plain request, since
// the test server speaks nothing else.
TEST_F(PageProxyTest, ConnectOpensATunnelToThePublicAddress) {
  server_.Serve("www.talvenna.example", "/x", {.body = "through"});
  PageProxy proxy(ProductHost);
  const std::string answer =
      Ask(proxy.port(),
          "CONNECT www.talvenna.example:443 HTTP/1.1\r\n"
          "Host: www.talvenna.example:443\r\n\r\n"
          "GET /x HTTP/1.0\r\nHost: www.talvenna.example\r\n\r\n");
  EXPECT_TRUE(
      answer.starts_with("HTTP/1.1 200 Connection established\r\n\r\n"
                         "HTTP/1.0 200 OK"))
      << answer;
  EXPECT_TRUE(answer.ends_with("through"));
}

TEST_F(PageProxyTest, OnlyPublicAddressesOfTheNameAreTried) {
  server_.Serve("both.talvenna.example", "/", {.body = "public"});
  PageProxy proxy(ProductHost);
  EXPECT_TRUE(Ask(proxy.port(),
                  "GET http://both.talvenna.example/ HTTP/1.1\r\n"
                  "Host: both.talvenna.example\r\n\r\n")
                  .ends_with("public"));
  EXPECT_EQ(Connected(), std::vector<std::string>{kStandIn});
}

// A name that resolves only to this machine or a private network, another
// host, another port, and what is no proxy request at all are refused
// before any connection is tried.
TEST_F(PageProxyTest, WhatTheRuleRefusesIsAnsweredForbiddenAndReachesNothing) {
  struct Row {
    const char* request_line;
    const char* status;
  } rows[] = {
      {"GET http://lo.talvenna.example/ HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://lan.talvenna.example/ HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://shared.talvenna.example/ HTTP/1.1",
       "HTTP/1.1 403 Forbidden"},
      {"GET http://v6.talvenna.example/ HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://mapped.talvenna.example/ HTTP/1.1",
       "HTTP/1.1 403 Forbidden"},
      {"GET http://nat64.talvenna.example/ HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://unknown.talvenna.example/ HTTP/1.1",
       "HTTP/1.1 403 Forbidden"},
      {"CONNECT lo.talvenna.example:443 HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"CONNECT lan.talvenna.example:443 HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://www.talvenna.example:8080/ HTTP/1.1",
       "HTTP/1.1 403 Forbidden"},
      {"CONNECT www.talvenna.example:22 HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://example.com/ HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://127.0.0.1/ HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://[::1]/ HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"CONNECT 127.0.0.1:443 HTTP/1.1", "HTTP/1.1 403 Forbidden"},
      {"GET http://x.talvenna.example@127.0.0.1/ HTTP/1.1",
       "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"GET https://www.talvenna.example/ HTTP/1.1",
       "HTTP/1.1 400 Bad Request"},
      {"CONNECT www.talvenna.example HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"GET http://www.talvenna.example/ SPDY/3", "HTTP/1.1 400 Bad Request"},
  };
  PageProxy proxy(ProductHost);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request_line);
    EXPECT_EQ(StatusLine(Ask(proxy.port(), std::string(row.request_line) +
                                               "\r\nHost: x\r\n\r\n")),
              row.status);
  }
  EXPECT_TRUE(Connected().empty());
  EXPECT_TRUE(server_.Requests().empty());
}

// The system's resolver, once: "localhost" leads to this machine.
TEST(PageProxySystemTest, ANameThatTheSystemResolvesToThisMachineIsRefused) {
  const ScopedProxyEnv no_proxy("");
  PageProxy proxy([](const std::string&) { return true; });
  EXPECT_EQ(StatusLine(Ask(proxy.port(),
                           "GET http://localhost/ HTTP/1.1\r\n"
                           "Host: localhost\r\n\r\n")),
            "HTTP/1.1 403 Forbidden");
}

// Through the user's proxy, which resolves names, the request goes as it
// came, and a host is judged by its name alone.
TEST_F(PageProxyTest, WithTheUsersProxyTheRequestGoesThereAndNamesAreJudged) {
  const ScopedProxyEnv upstream(server_.ProxyUrl());
  server_.Serve("lo.talvenna.example", "/p", {.body = "by proxy"});
  PageProxy proxy(ProductHost);
  EXPECT_TRUE(Ask(proxy.port(),
                  "GET http://lo.talvenna.example/p HTTP/1.1\r\n"
                  "Host: lo.talvenna.example\r\n"
                  "Proxy-Connection: keep-alive\r\n\r\n")
                  .ends_with("by proxy"));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].head,
            "GET http://lo.talvenna.example/p HTTP/1.1\r\n"
            "Host: lo.talvenna.example\r\nConnection: close\r\n\r\n");
  for (const char* line :
       {"GET http://127.0.0.1/ HTTP/1.1", "GET http://example.com/ HTTP/1.1",
        "GET http://www.talvenna.example:81/ HTTP/1.1"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(StatusLine(
                  Ask(proxy.port(), std::string(line) + "\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 403 Forbidden");
  }
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_TRUE(Connected().empty());
}

// A user name and password in the user's proxy address are offered to it,
// for plain requests and for tunnels alike.
TEST_F(PageProxyTest, TheUsersProxyGetsTheCredentialsItsAddressHolds) {
  const ScopedProxyEnv upstream("http://anna:p%40ss@127.0.0.1:" +
                                std::to_string(server_.port()));
  server_.Serve("www.talvenna.example", "/p", {.body = "by proxy"});
  PageProxy proxy(ProductHost);
  EXPECT_TRUE(Ask(proxy.port(),
                  "GET http://www.talvenna.example/p HTTP/1.1\r\n"
                  "Host: www.talvenna.example\r\n"
                  "Proxy-Authorization: Basic c3B5\r\n\r\n")
                  .ends_with("by proxy"));
  Ask(proxy.port(),
      "CONNECT www.talvenna.example:443 HTTP/1.1\r\n"
      "Host: www.talvenna.example:443\r\nProxy-Connection: keep-alive\r\n\r\n");
  const std::vector<TestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].head,
            "GET http://www.talvenna.example/p HTTP/1.1\r\n"
            "Host: www.talvenna.example\r\nConnection: close\r\n"
            "Proxy-Authorization: Basic YW5uYTpwQHNz\r\n\r\n");
  EXPECT_EQ(requests[1].head,
            "CONNECT www.talvenna.example:443 HTTP/1.1\r\n"
            "Host: www.talvenna.example:443\r\n"
            "Proxy-Authorization: Basic YW5uYTpwQHNz\r\n\r\n");
}

// A process of another user is closed unheard. Needs root, to become
// another user.
TEST_F(PageProxyTest, AnotherUsersConnectionIsClosedUnheard) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  server_.Serve("www.talvenna.example", "/", {.body = "page"});
  PageProxy proxy(ProductHost);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const std::string answer =
        Ask(proxy.port(),
            "GET http://www.talvenna.example/ HTTP/1.1\r\n"
            "Host: www.talvenna.example\r\n\r\n");
    _exit(answer.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(server_.Requests().empty());
  // The same request from this user is served.
  EXPECT_TRUE(Ask(proxy.port(),
                  "GET http://www.talvenna.example/ HTTP/1.1\r\n"
                  "Host: www.talvenna.example\r\n\r\n")
                  .ends_with("page"));
}

}  // namespace
