#include "platform/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "platform/scoped_fd.h"
#include "tests/background_call.h"
#include "tests/fake_clock.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"

namespace {

// The start value is fixed, so equal n gives equal bytes and a shorter result is the beginning of
// a longer one. Tests rely on this when they call it again to work out the expected file. The
// uint32_t arithmetic may wrap, which is defined for unsigned types.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    // Takes the top eight bits, because the low bits of this kind of generator repeat after short
    // periods.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Turns each three bytes into four characters of six bits. A last group of one or two bytes is
// filled up with zero bits and its unused characters become '='. For example "M" is 0x4d, which
// gives the groups 19 and 16, so the result is "TQ==".
std::string Base64(const std::string& in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The casts to unsigned char matter for bytes above 0x7f, which the test password has: where
    // char is signed, a negative value in the second or third place would set bits above its own
    // eight and spoil the bytes before it.
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Answers for the table rows; TestResponse is filled field by field, so a
// row changes only what it is about.
TestResponse Answer(int status, std::string body = "") {
  TestResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The location is stored unchecked, so rows can name any scheme, port or spelling of an address.
TestResponse RedirectTo(std::string location, int status = 302) {
  TestResponse r = Answer(status);
  r.location = std::move(location);
  return r;
}

// Takes the response by value and returns the adjusted copy, so a row can be changed inside an
// initialiser, where no statement may stand, and the response passed in stays as it was.
template <class F>
TestResponse With(TestResponse r, F adjust) {
  adjust(r);
  return r;
}

bool Succeeded(const HttpGetOutcome& outcome) {
  return !outcome.failure.failed();
}

// A call on a thread of its own, its bounds judged on a clock that the
// test moves while it runs.
class Call : public BackgroundCall<HttpGetOutcome> {
 public:
  Call(HttpGetRequest r, const FakeClock& clock)
      : BackgroundCall([r, &clock]() mutable {
          r.clock = &clock;
          return HttpGetToFile(r);
        }) {}
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Direct to 127.0.0.1 unless a test installs the proxy, which only the
  // client's own option allows; tests of the address rule turn it off.
  HttpGetRequest Direct(const std::string& target) const {
    HttpGetRequest r;
    r.any_address = true;
    r.host = "127.0.0.1";
    r.port = server_.port();
    r.target = target;
    r.local_path = dir_.Sub("out");
    r.transfer.user_agent = "talvenna-test";
    r.transfer.connect_timeout_sec = 5;
    r.transfer.stall_timeout_sec = 5;
    return r;
  }

  // Keeps a missing file (nullopt) apart from an empty one (""): a 200 answer with an empty body
  // must create a file, a 404 must not.
  std::optional<std::string> Output() const {
    if (!Exists(dir_.Sub("out"))) return std::nullopt;
    return ReadFileOrDie(dir_.Sub("out"));
  }

  // Whether the local file holds `bytes` bytes or more: the client has
  // taken in what came before them.
  std::function<bool()> Holds(size_t bytes) const {
    return [this, bytes] { return HoldsBytes(dir_.Sub("out"), bytes); };
  }

  // Whether the server has heard a request for `target`.
  std::function<bool()> Asked(const std::string& target) const {
    return [this, target] {
      for (const TestRequest& request : server_.Requests())
        if (request.target == target) return true;
      return false;
    };
  }

  // `r` on the test's clock, which moves past its stall time-out once
  // `stalled` holds: the transfer can take in nothing more.
  HttpGetOutcome GetStalled(const HttpGetRequest& r,
                            const std::function<bool()>& stalled) {
    Call call(r, clock_);
    EXPECT_TRUE(call.Reaches(stalled));
    clock_.Advance(std::chrono::seconds(r.transfer.stall_timeout_sec) +
                   std::chrono::milliseconds(1));
    return call.Outcome();
  }

  TempDir dir_;
  TestHttpServer server_;
  FakeClock clock_;
  // An optional, so that a test can change the setting midway: emplace destroys the old object
  // before it constructs the new one, and the two scopes never overlap.
  std::optional<ScopedProxyEnv> proxy_{std::in_place, ""};
};

TEST_F(HttpClientTest, OutcomeAndFileByAnswer) {
  const std::string large = Bytes(700 * 1024);
  const std::string body = Bytes(64 * 1024);
  struct Row {
    const char* name;
    TestResponse response;
    // Whether the transfer stalls (its stall time-out then passes on the
    // clock), and when: after the body's first bytes, or before the head.
    std::optional<size_t> stalls_after_bytes;
    bool stalls_before_head;
    bool ok;
    std::optional<std::string> file;  // nullopt: no file created
  } rows[] = {
      {"200 empty body", Answer(200), {}, false, true, ""},
      {"200 large body", Answer(200, large), {}, false, true, large},
      {"404", Answer(404, "missing"), {}, false, false, std::nullopt},
      {"500", Answer(500, "oops"), {}, false, false, std::nullopt},
      {"401 without credentials",
       With(Answer(200, "x"),
            [](TestResponse& r) {
              r.basic_user = "u";
              r.basic_pass = "p";
            }),
       {},
       false,
       false,
       std::nullopt},
      {"302 without Location", Answer(302), {}, false, false, std::nullopt},
      {"reset mid-body",
       With(Answer(200, body), [](TestResponse& r) { r.reset_after = 5000; }),
       {},
       false,
       false,
       body.substr(0, 5000)},
      {"stall mid-body",
       With(Answer(200, body), [](TestResponse& r) { r.stall_after = 3000; }),
       3000, false, false, body.substr(0, 3000)},
      {"stall before the head",
       With(Answer(200, "late"), [](TestResponse& r) { r.delay_sec = 30; }),
       {},
       true,
       false,
       std::nullopt},
      {"body shorter than declared",
       With(Answer(200, "0123456789"),
            [](TestResponse& r) {
              r.headers = {{"Content-Length", "100"}};
            }),
       {},
       false,
       false,
       "0123456789"},
  };
  int i = 0;
  for (const Row& row : rows) {
    std::string target = "/row" + std::to_string(i++);
    server_.Serve("127.0.0.1", target, row.response);
    HttpGetRequest r = Direct(target);
    const HttpGetOutcome outcome =
        row.stalls_after_bytes   ? GetStalled(r, Holds(*row.stalls_after_bytes))
        : row.stalls_before_head ? GetStalled(r, Asked(target))
                                 : HttpGetToFile(r);
    EXPECT_EQ(Succeeded(outcome), row.ok) << row.name;
    EXPECT_EQ(Output(), row.file) << row.name;
    unlink(dir_.Sub("out").c_str());
  }
}

TEST_F(HttpClientTest, FailedAnswerLeavesAnOlderFileAlone) {
  WriteFileOrDie(dir_.Sub("out"), "older");
  server_.Serve("127.0.0.1", "/gone", Answer(404, "missing"));
  EXPECT_FALSE(Succeeded(HttpGetToFile(Direct("/gone"))));
  EXPECT_EQ(Output(), "older");

  // A copy the caller made before may give way to the new one.
  server_.Serve("127.0.0.1", "/new", Answer(200, "new"));
  HttpGetRequest r = Direct("/new");
  r.replace_lone_file = true;
  EXPECT_TRUE(Succeeded(HttpGetToFile(r)));
  EXPECT_EQ(Output(), "new");
}

// The file is made anew: what has its name already is never written into,
// a hard link to a file elsewhere least of all, and the call fails once
// the answer's head has come. A file of the caller's own may be replaced
// when the caller lets it.
TEST_F(HttpClientTest, FileIsMadeAnewAndWhatHasItsNameStaysAsItWas) {
  server_.Serve("127.0.0.1", "/doc", Answer(200, "content"));
  const std::string elsewhere = dir_.Sub("elsewhere");
  WriteFileOrDie(elsewhere, "precious");
  struct Row {
    const char* name;
    bool hard_link;  // to `elsewhere`; else a file of its own, "older"
    bool replace_lone_file;
    std::string err;  // "" for success
    std::string file;
  } rows[] = {
      {"a hard link", true, false, "exists already", "precious"},
      {"a hard link, lone files replaced", true, true, "exists already",
       "precious"},
      {"a file", false, false, "exists already", "older"},
      {"a file, lone files replaced", false, true, "", "content"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unlink(dir_.Sub("out").c_str());
    if (row.hard_link)
      ASSERT_EQ(link(elsewhere.c_str(), dir_.Sub("out").c_str()), 0);
    else
      WriteFileOrDie(dir_.Sub("out"), "older");
    const size_t before = server_.Requests().size();
    HttpGetRequest r = Direct("/doc");
    r.replace_lone_file = row.replace_lone_file;
    EXPECT_EQ(HttpGetToFile(r).failure.text, row.err);
    EXPECT_EQ(Output(), row.file);
    EXPECT_EQ(ReadFileOrDie(elsewhere), "precious");
    EXPECT_EQ(server_.Requests().size(), before + 1);
  }
}

TEST_F(HttpClientTest, MissingDirectoryFailsAfterTheRequest) {
  server_.Serve("127.0.0.1", "/doc", Answer(200, "content"));
  HttpGetRequest r = Direct("/doc");
  r.local_path = dir_.Sub("missing/out");
  EXPECT_FALSE(Succeeded(HttpGetToFile(r)));
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_FALSE(Exists(dir_.Sub("missing")));
}

// The file is made through the caller's directory handle, under a plain
// name, never through a link and never writable by others.
TEST_F(HttpClientTest, FileIsMadeInTheGivenDirectoryNeverThroughALink) {
  server_.Serve("127.0.0.1", "/doc", Answer(200, "content"));
  const int dir_fd = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  HttpGetRequest r = Direct("/doc");
  r.dir_fd = dir_fd;
  r.local_path = "out";
  const ScopedUmask permissive(0);
  EXPECT_TRUE(Succeeded(HttpGetToFile(r)));
  EXPECT_EQ(Output(), "content");
  struct stat st;
  ASSERT_EQ(stat(dir_.Sub("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  WriteFileOrDie(dir_.Sub("precious"), "precious");
  ASSERT_EQ(symlink("precious", dir_.Sub("link").c_str()), 0);
  r.local_path = "link";
  EXPECT_EQ(HttpGetToFile(r).failure.text, "is a link");
  EXPECT_EQ(ReadFileOrDie(dir_.Sub("precious")), "precious");
  close(dir_fd);
}

TEST_F(HttpClientTest, RequestIsTheTargetAsItStandsWithNoOtherHeaders) {
  const std::string port = std::to_string(server_.port());
  const std::string direct_tail = " HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                                  "\r\nUser-Agent: talvenna-test\r\n\r\n";
  struct Row {
    bool proxy;
    const char* host;
    uint16_t port;  // 0: the server's
    const char* target;
    std::string head;  // on the wire
  } rows[] = {
      {false, "127.0.0.1", 0, "/doc.xml", "GET /doc.xml" + direct_tail},
      {false, "127.0.0.1", 0, "/img.php?id=7&amp;s=a/../b",
       "GET /img.php?id=7&amp;s=a/../b" + direct_tail},
      {false, "127.0.0.1", 0, "/a/./b/../c%20d.gif#top",
       "GET /a/./b/../c%20d.gif#top" + direct_tail},
      // A number sign in a font name keeps the rest of the query.
      {false, "127.0.0.1", 0, "/t.html?fontitle=A#1&sizetitle=20",
       "GET /t.html?fontitle=A#1&sizetitle=20" + direct_tail},
      {true, "feed.example", 80, "/t.html?fontitle=A#1&sizetitle=20",
       "GET http://feed.example/t.html?fontitle=A#1&sizetitle=20 HTTP/1.0\r\n"
       "Host: feed.example\r\nUser-Agent: talvenna-test\r\n\r\n"},
      {true, "feed.example", 8080, "/p\xc3\xa4ge?q=\xff#frag",
       "GET http://feed.example:8080/p\xc3\xa4ge?q=\xff#frag HTTP/1.0\r\n"
       "Host: feed.example:8080\r\nUser-Agent: talvenna-test\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    proxy_.emplace(row.proxy ? server_.ProxyUrl() : "");
    server_.Serve(row.host, row.target, Answer(200, "body"));
    HttpGetRequest r = Direct(row.target);
    r.host = row.host;
    if (row.port != 0) r.port = row.port;
    EXPECT_TRUE(Succeeded(HttpGetToFile(r)));
    EXPECT_EQ(Output(), "body");
    EXPECT_EQ(server_.Requests().back().head, row.head);
    unlink(dir_.Sub("out").c_str());
  }
}

TEST_F(HttpClientTest, TargetThatWouldCorruptTheRequestFailsUnsent) {
  for (const char* target : {"", "/x?a b", "/x\r\nX-Injected: 1", "/x\n",
                             "/x\t", "/x\x7f", "/x\x01"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(HttpGetToFile(Direct(target)).failure.text, "bad request target");
    EXPECT_FALSE(Output());
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpClientTest, NoProxyListSendsMatchingHostsDirect) {
  const std::string port = std::to_string(server_.port());
  struct Row {
    const char* host;
    const char* no_proxy;  // "" leaves it unset
    bool direct;
  } rows[] = {
      {"127.0.0.1", "", false},
      {"127.0.0.1", "*", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "10.0.0.0/8, 127.0.0.0/8", true},
      {"127.0.0.1", "10.0.0.0/8", false},
      {"127.0.0.1", "127.0.0.2", false},
      {"localhost", "LOCALHOST", true},
      {"localhost", "example,.localhost", true},
      {"localhost", "host", false},
      {"localhost", "*.localhost", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " with no_proxy=" + row.no_proxy);
    proxy_.emplace(server_.ProxyUrl(), row.no_proxy);
    server_.Serve(row.host, "/np", Answer(200, "np"));
    HttpGetRequest r = Direct("/np");
    r.host = row.host;
    EXPECT_TRUE(Succeeded(HttpGetToFile(r)));
    EXPECT_EQ(server_.Requests().back().request_line,
              row.direct ? "GET /np HTTP/1.0"
                         : "GET http://" + std::string(row.host) + ":" + port +
                               "/np HTTP/1.0");
    unlink(dir_.Sub("out").c_str());
  }
}

TEST_F(HttpClientTest, ThroughTheProxyAnyHostName) {
  proxy_.emplace(server_.ProxyUrl());
  server_.Serve("feed.example", "/rss.xml?a=1", Answer(200, "<rss/>"));
  HttpGetRequest r = Direct("/rss.xml?a=1");
  r.host = "feed.example";
  r.port = 80;
  EXPECT_TRUE(Succeeded(HttpGetToFile(r)));
  EXPECT_EQ(Output(), "<rss/>");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].request_line,
            "GET http://feed.example/rss.xml?a=1 HTTP/1.0");
}

TEST_F(HttpClientTest, RedirectsAreFollowedToHttpOnlyAndAtMostTen) {
  const std::string origin =
      "http://127.0.0.1:" + std::to_string(server_.port());
  server_.Serve("127.0.0.1", "/final", Answer(200, "arrived"));
  for (int hop = 0; hop < 11; ++hop) {
    std::string next = hop == 0 ? "/final" : "/hop" + std::to_string(hop - 1);
    server_.Serve("127.0.0.1", "/hop" + std::to_string(hop),
                  RedirectTo(origin + next, hop % 2 ? 301 : 302));
  }
  server_.Serve("127.0.0.1", "/to-ftp",
                RedirectTo("ftp://127.0.0.1:" + std::to_string(server_.port()) +
                           "/final"));
  server_.Serve("127.0.0.1", "/to-file", RedirectTo("file:///etc/hostname"));
  server_.Serve("127.0.0.1", "/to-https",
                RedirectTo("https://127.0.0.1:" +
                           std::to_string(server_.port()) + "/final"));
  struct Row {
    const char* target;
    bool ok;
  } rows[] = {
      {"/hop0", true},     // one redirect
      {"/hop9", true},     // ten redirects
      {"/hop10", false},   // eleven
      {"/to-ftp", false},  //
      {"/to-file", false}, {"/to-https", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Succeeded(HttpGetToFile(Direct(row.target))), row.ok)
        << row.target;
    EXPECT_EQ(Output(),
              row.ok ? std::optional<std::string>("arrived") : std::nullopt)
        << row.target;
    unlink(dir_.Sub("out").c_str());
  }
}

// A socket listening on a port of loopback that no test server answers,
// to see whether anything connects to it.
class Listener {
 public:
  Listener() {
    // The port stays 0, which lets the system choose a free one; getsockname reads it back below.
    // The checks are EXPECT and not ASSERT because GoogleTest's ASSERT macros return from the
    // function and cannot be used in a constructor.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  // A copy would close the same descriptor a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t port() const { return port_; }
  // Whether a connection came in, closed since or not.
  bool Reached() const {
    // The socket does not block, so accept returns -1 at once when no connection waits. The kernel
    // completes and queues connections by itself, so one made during a transfer is still found
    // afterwards. Each call takes one connection off the queue.
    const int connection = accept(fd_, nullptr, nullptr);
    if (connection < 0) return false;
    close(connection);
    return true;
  }

 private:
  const int fd_ =
      socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  uint16_t port_ = 0;
};

// Resources come from port 80 alone, and no redirect takes a request to
// another service of a host: one to another port fails before anything
// reaches that port.
TEST_F(HttpClientTest, RedirectToAnotherPortFailsAndThatPortHearsNothing) {
  const Listener other;
  const std::string port = std::to_string(other.port());
  server_.Serve("127.0.0.1", "/jump",
                RedirectTo("http://127.0.0.1:" + port + "/admin/reset"));
  server_.Serve("pics.example", "/jump",
                RedirectTo("http://pics.example:" + port + "/admin/reset"));
  server_.Serve("pics.example", "/to-loopback",
                RedirectTo("http://127.0.0.1:" + port + "/admin/reset"));
  struct Row {
    bool proxy;  // else straight to the test server's port
    const char* host;
    const char* target;
  } rows[] = {
      {false, "127.0.0.1", "/jump"},
      {true, "pics.example", "/jump"},
      {true, "pics.example", "/to-loopback"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + row.target);
    proxy_.emplace(row.proxy ? server_.ProxyUrl() : "");
    HttpGetRequest r = Direct(row.target);
    r.host = row.host;
    if (row.proxy) r.port = 80;
    EXPECT_EQ(HttpGetToFile(r).failure.text, "redirect to another port");
    EXPECT_FALSE(Output());
    EXPECT_FALSE(other.Reached());
    EXPECT_EQ(server_.Requests().back().target, row.target);
  }
}

// A redirect never leads to this machine or into a private network,
// whatever form its address takes, and fails before anything is sent
// there. Public addresses are followed.
TEST_F(HttpClientTest, RedirectNeverReachesAPrivateAddress) {
  proxy_.emplace(server_.ProxyUrl());
  struct Row {
    const char* location;
    const char* host;  // of the location as the proxy sees it; null:
                       // refused, nothing sent
  } rows[] = {
      {"http://127.0.0.1/admin/reset", nullptr},
      {"http://127.9.9.9/", nullptr},
      {"http://2130706433/", nullptr},
      {"http://0x7f.1/", nullptr},
      {"http://127.0.0.1./", nullptr},
      {"http://0.0.0.0/", nullptr},
      {"http://10.1.2.3/", nullptr},
      {"http://100.64.0.1/", nullptr},
      {"http://172.16.0.1/", nullptr},
      {"http://172.31.255.255/", nullptr},
      {"http://192.0.0.8/", nullptr},
      {"http://192.168.1.1/", nullptr},
      {"http://198.18.0.1/", nullptr},
      {"http://169.254.169.254/latest/meta-data/", nullptr},
      {"http://224.0.0.251/", nullptr},
      {"http://240.0.0.1/", nullptr},
      {"http://255.255.255.255/", nullptr},
      {"http://[::1]/", nullptr},
      {"http://[0:0:0:0:0:0:0:1]/", nullptr},
      {"http://[::]/", nullptr},
      {"http://[fd12:3456::1]/", nullptr},
      {"http://[fe80::1]/", nullptr},
      {"http://[ff02::1]/", nullptr},
      {"http://[::ffff:127.0.0.1]/", nullptr},
      {"http://[::ffff:a01:203]/", nullptr},
      {"http://[::127.0.0.1]/", nullptr},
      {"http://[64:ff9b::7f00:1]/", nullptr},
      {"http://[2002:c0a8:101::1]/", nullptr},
      {"http://localhost/", nullptr},
      {"http://LocalHost./", nullptr},
      {"http://admin.localhost/", nullptr},
      {"http://172.32.0.1/pic.jpg", "172.32.0.1"},
      {"http://11.0.0.1/pic.jpg", "11.0.0.1"},
      {"http://[2001:db8::1]/pic.jpg", "[2001:db8::1]"},
      {"http://[64:ff9b::808:808]/pic.jpg", "[64:ff9b::808:808]"},
      {"http://pics.example/pic.jpg", "pics.example"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    server_.Serve("pics.example", "/jump", RedirectTo(row.location));
    if (row.host) server_.Serve(row.host, "/pic.jpg", Answer(200, "arrived"));
    HttpGetRequest r = Direct("/jump");
    r.any_address = false;
    r.host = "pics.example";
    r.port = 80;
    const std::string err = HttpGetToFile(r).failure.text;
    EXPECT_EQ(err.empty(), row.host != nullptr) << err;
    if (row.host) {
      EXPECT_EQ(Output(), "arrived");
      EXPECT_EQ(server_.Requests().back().host, row.host);
    } else {
      EXPECT_EQ(err, "redirect to a private address");
      EXPECT_FALSE(Output());
      EXPECT_EQ(server_.Requests().back().target, "/jump");
    }
    unlink(dir_.Sub("out").c_str());
  }
}

// The first request is held to the same rule: by its host's name, through
// a proxy or not, and without one by every address the name resolves to,
// before anything is sent. Through a proxy, which resolves names itself,
// other names go out.
TEST_F(HttpClientTest, FirstRequestReachesOnlyPublicAddresses) {
  const Listener listener;
  const std::string port = std::to_string(listener.port());
  struct Row {
    bool proxy;
    const char* host;
    const char* reason;  // null: it goes out (through the proxy)
  } rows[] = {
      {false, "127.0.0.1", "a private address (127.0.0.1)"},
      {false, "localhost", "a private address (localhost)"},
      {false, "[::1]", "a private address ([::1])"},
      {false, "lo.talvenna.example", "a private address (127.0.0.1)"},
      {false, "lan.talvenna.example", "a private address (10.9.8.7)"},
      {false, "shared.talvenna.example", "a private address (100.64.1.2)"},
      {false, "v6.talvenna.example", "a private address (::1)"},
      {false, "mapped.talvenna.example",
       "a private address (::ffff:127.0.0.1)"},
      {true, "127.0.0.1", "a private address (127.0.0.1)"},
      {true, "2130706433", "a private address (2130706433)"},
      {true, "10.1.2.3", "a private address (10.1.2.3)"},
      {true, "100.64.0.1", "a private address (100.64.0.1)"},
      {true, "[::ffff:10.1.2.3]", "a private address ([::ffff:10.1.2.3])"},
      {true, "localhost", "a private address (localhost)"},
      {true, "admin.localhost", "a private address (admin.localhost)"},
      {true, "lo.talvenna.example", nullptr},
  };
  PinHostAddresses({"lo.talvenna.example:" + port + ":127.0.0.1",
                    "lan.talvenna.example:" + port + ":10.9.8.7",
                    "shared.talvenna.example:" + port + ":100.64.1.2",
                    "v6.talvenna.example:" + port + ":::1",
                    "mapped.talvenna.example:" + port + ":::ffff:127.0.0.1"});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + (row.proxy ? " by proxy" : ""));
    proxy_.emplace(row.proxy ? server_.ProxyUrl() : "");
    server_.Serve(row.host, "/page", Answer(200, "page"));
    const size_t heard = server_.Requests().size();
    HttpGetRequest r = Direct("/page");
    r.any_address = false;
    r.host = row.host;
    r.port = listener.port();
    const HttpGetOutcome outcome = HttpGetToFile(r);
    EXPECT_EQ(Succeeded(outcome), row.reason == nullptr);
    if (row.reason) {
      EXPECT_EQ(outcome.failure.text, row.reason);
      EXPECT_EQ(outcome.failure.kind, FailureKind::kOther);
      EXPECT_FALSE(Output());
      EXPECT_EQ(outcome.source, HttpSource::kNone);
      EXPECT_EQ(server_.Requests().size(), heard);
    } else {
      EXPECT_EQ(Output(), "page");
    }
    EXPECT_FALSE(listener.Reached());
    unlink(dir_.Sub("out").c_str());
  }
  // The pinned names do lead to the listener: only the rule kept them off.
  proxy_.emplace("");
  HttpGetRequest r = Direct("/page");
  r.host = "lo.talvenna.example";
  r.port = listener.port();
  Call call(r, clock_);
  EXPECT_TRUE(call.Reaches([&listener] { return listener.Reached(); }));
  // Closed at once, or else stalled.
  clock_.Advance(std::chrono::seconds(r.transfer.stall_timeout_sec + 1));
  EXPECT_FALSE(Succeeded(call.Outcome()));
  PinHostAddresses({});
}

// Whether every address `name` has here is a loopback address.
bool ResolvesToLoopback(const std::string& name) {
  addrinfo* found = nullptr;
  // Asking for stream sockets avoids getting each address once per socket type. The family stays
  // unspecified, so IPv4 and IPv6 addresses both come back.
  const addrinfo hints = {.ai_socktype = SOCK_STREAM};
  // A name that does not resolve counts as not loopback, which makes the test skip. There is no
  // list to free in that case.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = true;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET)
      loopback &=
          (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >>
           24) == 127;
    else
      loopback &= a->ai_family == AF_INET6 &&
                  IN6_IS_ADDR_LOOPBACK(
                      &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
  }
  freeaddrinfo(found);
  return loopback;
}

// A request that is not sent through a proxy is checked by the addresses
// its host has here, before a connection is made: this machine's own name
// leads to loopback, for a redirect and for the first request alike.
TEST_F(HttpClientTest, RequestIsCheckedByTheAddressItsHostHas) {
  char name[256] = "";
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  if (!ResolvesToLoopback(name))
    GTEST_SKIP() << name << " has no loopback address here";
  proxy_.emplace(server_.ProxyUrl(), name);  // the name is reached direct
  server_.Serve("pics.example", "/jump",
                RedirectTo("http://" + std::string(name) + "/admin/reset"));
  HttpGetRequest r = Direct("/jump");
  r.any_address = false;
  r.host = "pics.example";
  r.port = 80;
  EXPECT_EQ(HttpGetToFile(r).failure.text, "redirect to a private address");

  server_.Serve(name, "/home", Answer(200, "home"));
  const size_t heard = server_.Requests().size();
  r = Direct("/home");
  r.any_address = false;
  r.host = name;
  const std::string err = HttpGetToFile(r).failure.text;
  EXPECT_TRUE(err.starts_with("a private address (")) << err;
  EXPECT_EQ(server_.Requests().size(), heard);
  EXPECT_FALSE(Output());
}

TEST_F(HttpClientTest, CancelEndsAStalledTransfer) {
  server_.Serve("127.0.0.1", "/stall",
                With(Answer(200, Bytes(10000)),
                     [](TestResponse& r) { r.stall_after = 100; }));
  std::atomic<bool> cancel{false};
  HttpGetRequest r = Direct("/stall");
  r.transfer.stall_timeout_sec = 60;
  r.cancel = &cancel;
  Call call(r, clock_);
  ASSERT_TRUE(call.Reaches(Holds(100)));
  cancel = true;
  HttpGetOutcome outcome = call.Outcome();
  EXPECT_EQ(outcome.failure.text, "cancelled");
  EXPECT_EQ(outcome.failure.kind, FailureKind::kCancelled);
  EXPECT_EQ(Output(), Bytes(10000).substr(0, 100));

  // Already cancelled: nothing is sent.
  size_t before = server_.Requests().size();
  outcome = HttpGetToFile(r);
  EXPECT_EQ(outcome.failure.kind, FailureKind::kCancelled);
  EXPECT_EQ(server_.Requests().size(), before);
}

// A port on loopback that nothing listens on: bound once, then released.
uint16_t ClosedPort() {
  // The system picks the port, as sin_port is 0, and the number is read back before the close. The
  // socket never listens, so a connection to the port is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(HttpClientTest, FailureSaysWhatWentWrongAndOfWhatKind) {
  server_.Serve("127.0.0.1", "/gone", Answer(404, "missing"));
  server_.Serve("127.0.0.1", "/doc", Answer(200, "content"));
  server_.Serve(
      "127.0.0.1", "/stall",
      With(Answer(200, "late"), [](TestResponse& r) { r.stall_after = 2; }));
  server_.Serve("127.0.0.1", "/long", Answer(200, "too long"));
  const std::atomic<bool> cancelled{true};
  const uint16_t closed = ClosedPort();
  struct Row {
    const char* name;
    std::function<void(HttpGetRequest&)> adjust;
    // Whether the transfer stalls once its first bytes are in, the stall
    // time-out then passing on the clock.
    bool stalls;
    std::string err;  // "" for success
    FailureKind kind;
    HttpBound bound;
  } rows[] = {
      {"404", [](HttpGetRequest& r) { r.target += "gone"; }, false,
       "HTTP status 404", FailureKind::kOther, HttpBound::kNone},
      {"refused", [closed](HttpGetRequest& r) { r.port = closed; }, false,
       "connection refused (127.0.0.1 port " + std::to_string(closed) + ")",
       FailureKind::kOther, HttpBound::kNone},
      {"stalled", [](HttpGetRequest& r) { r.target += "stall"; }, true,
       "timed out", FailureKind::kOther, HttpBound::kNone},
      {"file that cannot be made",
       [this](HttpGetRequest& r) {
         r.target += "doc";
         r.local_path = dir_.Sub("missing/out");
       },
       false, "write failed: No such file or directory", FailureKind::kOther,
       HttpBound::kNone},
      {"cancelled before it starts",
       [&cancelled](HttpGetRequest& r) {
         r.target += "doc";
         r.cancel = &cancelled;
       },
       false, "cancelled", FailureKind::kCancelled, HttpBound::kNone},
      {"body over the maximum",
       [](HttpGetRequest& r) {
         r.target += "long";
         r.max_body_bytes = 4;
       },
       false, "body over 4 bytes", FailureKind::kBound, HttpBound::kBodyBytes},
      {"past the deadline",
       [this](HttpGetRequest& r) {
         r.target += "doc";
         r.deadline = clock_.Now();
       },
       false, "deadline passed", FailureKind::kBound, HttpBound::kDeadline},
      {"success", [](HttpGetRequest& r) { r.target += "doc"; }, false, "",
       FailureKind::kNone, HttpBound::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpGetRequest r = Direct("/");
    row.adjust(r);
    r.clock = &clock_;
    const HttpGetOutcome outcome =
        row.stalls ? GetStalled(r, Holds(2)) : HttpGetToFile(r);
    EXPECT_EQ(outcome.failure.text, row.err);
    EXPECT_EQ(outcome.failure.kind, row.kind);
    EXPECT_EQ(outcome.bound, row.bound);
    unlink(dir_.Sub("out").c_str());
  }
}

TEST_F(HttpClientTest, BodyLongerThanTheMaximumFailsWithAtMostThatMuchKept) {
  const std::string body = Bytes(4000);
  struct Row {
    const char* name;
    TestResponse response;
    bool ok;
    std::optional<std::string> file;  // nullopt: no file created
  } rows[] = {
      {"declared length at the maximum", Answer(200, body.substr(0, 1000)),
       true, body.substr(0, 1000)},
      {"chunked at the maximum",
       With(Answer(200, body.substr(0, 1000)),
            [](TestResponse& r) { r.chunked = true; }),
       true, body.substr(0, 1000)},
      // Fails at the head: not one byte is written, no file is made.
      {"declared length over it", Answer(200, body.substr(0, 1001)), false,
       std::nullopt},
      {"declared length far over it, body never sent",
       With(Answer(200, "x"),
            [](TestResponse& r) {
              r.headers = {{"Content-Length", "99999999999"}};
              r.stall_after = 0;
            }),
       false, std::nullopt},
      {"no length, without end",
       With(Answer(200, "0123456789"), [](TestResponse& r) { r.repeat = -1; }),
       false, ""},
      {"chunked, no last chunk, without end",
       With(Answer(200, "0123456789"),
            [](TestResponse& r) {
              r.repeat = -1;
              r.chunked = true;
            }),
       false, ""},
      {"404 without end",
       With(Answer(404, "0123456789"), [](TestResponse& r) { r.repeat = -1; }),
       false, std::nullopt},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string target = "/max" + std::to_string(i++);
    server_.Serve("127.0.0.1", target, row.response);
    HttpGetRequest r = Direct(target);
    r.max_body_bytes = 1000;
    const auto started = std::chrono::steady_clock::now();
    const HttpGetOutcome outcome = HttpGetToFile(r);
    EXPECT_EQ(Succeeded(outcome), row.ok);
    const uint64_t written = outcome.body_bytes;
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(3));
    EXPECT_EQ(outcome.failure.text, row.ok ? "" : "body over 1000 bytes");
    EXPECT_EQ(outcome.failure.kind,
              row.ok ? FailureKind::kNone : FailureKind::kBound);
    EXPECT_EQ(outcome.bound, row.ok ? HttpBound::kNone : HttpBound::kBodyBytes);
    const std::optional<std::string> file = Output();
    EXPECT_EQ(written, file ? file->size() : 0);
    if (row.file && !row.file->empty()) {
      EXPECT_EQ(file, row.file);
    } else if (row.file) {
      // An endless body: what was kept is the stream's beginning, and no
      // more than the maximum.
      ASSERT_TRUE(file);
      EXPECT_LE(file->size(), 1000u);
      for (size_t at = 0; at < file->size(); ++at)
        ASSERT_EQ((*file)[at], '0' + static_cast<char>(at % 10)) << at;
    } else {
      EXPECT_FALSE(file);
    }
    unlink(dir_.Sub("out").c_str());
  }
}

// The call may take its transfer time-out on its clock however steadily the
// bytes come: 0.6 s of the clock pass while each of two steps of it is under
// way, within the stall time-out of 2 s each time, and the second ends it.
TEST_F(HttpClientTest, WholeTransferEndsAtItsTimeOutHoweverSteadilyBytesCome) {
  const std::string origin =
      "http://127.0.0.1:" + std::to_string(server_.port());
  // A byte every 0.05 s: the steps are its first request and first byte.
  server_.Serve("127.0.0.1", "/trickle",
                With(Answer(200, Bytes(100)),
                     [](TestResponse& r) { r.trickle_sec = 0.05; }));
  // Redirects that each take a while: the steps are the first two requests.
  for (int hop = 0; hop < 4; ++hop)
    server_.Serve("127.0.0.1", "/slow" + std::to_string(hop),
                  With(RedirectTo(origin + "/slow" + std::to_string(hop + 1)),
                       [](TestResponse& r) { r.delay_sec = 0.3; }));
  server_.Serve("127.0.0.1", "/slow4", Answer(200, "arrived"));
  struct Row {
    const char* target;
    std::function<bool()> first_step;
    std::function<bool()> second_step;
  } rows[] = {
      {"/trickle", Asked("/trickle"), Holds(1)},
      {"/slow0", Asked("/slow0"), Asked("/slow1")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    HttpGetRequest r = Direct(row.target);
    r.transfer.stall_timeout_sec = 2;
    r.transfer_timeout_sec = 1;
    Call call(r, clock_);
    ASSERT_TRUE(call.Reaches(row.first_step));
    clock_.Advance(std::chrono::milliseconds(600));
    EXPECT_TRUE(call.StillRuns());
    ASSERT_TRUE(call.Reaches(row.second_step));
    clock_.Advance(std::chrono::milliseconds(600));
    const HttpGetOutcome outcome = call.Outcome();
    EXPECT_EQ(outcome.failure.text, "transfer over 1 s");
    EXPECT_EQ(outcome.failure.kind, FailureKind::kBound);
    EXPECT_EQ(outcome.bound, HttpBound::kTransferTime);
    unlink(dir_.Sub("out").c_str());
  }
}

// The deadline of a larger task ends the transfer under way, whatever its
// own bounds would still allow, and lets no later one start.
TEST_F(HttpClientTest, TransferGivesUpAtItsDeadline) {
  server_.Serve("127.0.0.1", "/trickle",
                With(Answer(200, Bytes(100)),
                     [](TestResponse& r) { r.trickle_sec = 0.05; }));
  HttpGetRequest r = Direct("/trickle");
  r.deadline = clock_.Now() + std::chrono::seconds(1);
  Call call(r, clock_);
  ASSERT_TRUE(call.Reaches(Holds(1)));
  clock_.Advance(std::chrono::seconds(1));
  HttpGetOutcome outcome = call.Outcome();
  EXPECT_EQ(outcome.failure.text, "deadline passed");
  EXPECT_EQ(outcome.failure.kind, FailureKind::kBound);
  EXPECT_EQ(outcome.bound, HttpBound::kDeadline);
  const std::optional<std::string> kept = Output();
  ASSERT_TRUE(kept);
  EXPECT_LT(kept->size(), 100u);

  unlink(dir_.Sub("out").c_str());
  const size_t before = server_.Requests().size();
  r.clock = &clock_;
  outcome = HttpGetToFile(r);
  EXPECT_EQ(outcome.failure.text, "deadline passed");
  EXPECT_EQ(outcome.failure.kind, FailureKind::kBound);
  EXPECT_EQ(outcome.bound, HttpBound::kDeadline);
  EXPECT_EQ(server_.Requests().size(), before);
  EXPECT_FALSE(Output());
}

// Each bound of time holds the call until its moment on the clock, not a
// moment sooner, and ends it there.
TEST_F(HttpClientTest, EachBoundOfTimeEndsTheCallAtItsMomentOnTheClock) {
  server_.Serve("127.0.0.1", "/stall",
                With(Answer(200, Bytes(1000)),
                     [](TestResponse& r) { r.stall_after = 10; }));
  struct Row {
    const char* name;
    std::function<void(HttpGetRequest&)> bound;
    std::chrono::milliseconds moment;  // after the start, or the last byte
    std::string reason;
    FailureKind kind;
    HttpBound which;
  } rows[] = {
      {"stall", [](HttpGetRequest& r) { r.transfer.stall_timeout_sec = 3; },
       std::chrono::seconds(3), "timed out", FailureKind::kOther,
       HttpBound::kNone},
      {"transfer time", [](HttpGetRequest& r) { r.transfer_timeout_sec = 3; },
       std::chrono::seconds(3), "transfer over 3 s", FailureKind::kBound,
       HttpBound::kTransferTime},
      {"deadline",
       [this](HttpGetRequest& r) {
         r.deadline = clock_.Now() + std::chrono::seconds(3);
       },
       std::chrono::seconds(3), "deadline passed", FailureKind::kBound,
       HttpBound::kDeadline},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpGetRequest r = Direct("/stall");
    r.transfer.stall_timeout_sec = 60;
    row.bound(r);
    Call call(r, clock_);
    ASSERT_TRUE(call.Reaches(Holds(10)));
    clock_.Advance(row.moment - std::chrono::milliseconds(1));
    EXPECT_TRUE(call.StillRuns());
    clock_.Advance(std::chrono::milliseconds(2));
    const HttpGetOutcome outcome = call.Outcome();
    EXPECT_EQ(outcome.failure.text, row.reason);
    EXPECT_EQ(outcome.failure.kind, row.kind);
    EXPECT_EQ(outcome.bound, row.which);
    EXPECT_EQ(Output(), Bytes(1000).substr(0, 10));
    unlink(dir_.Sub("out").c_str());
  }
}

// Credentials go only to the allowed hosts, only after a 401, and never
// across a redirect to another host.
class HttpClientAuthTest : public HttpClientTest {
 protected:
  // Through the proxy to port 80 of `host`.
  HttpGetRequest WithCredentials(const std::string& host,
                                 const std::string& target,
                                 std::vector<std::string> auth_hosts) const {
    HttpGetRequest r = Direct(target);
    r.host = host;
    r.port = 80;
    r.transfer.user = "reader";
    r.transfer.password = "p\xc3\xa4ss word";
    r.auth_hosts = std::move(auth_hosts);
    return r;
  }
  const std::string expected_ = "Basic " + Base64("reader:p\xc3\xa4ss word");
  const TestResponse protected_ =
      With(Answer(200, "secret"), [](TestResponse& r) {
        r.basic_user = "reader";
        r.basic_pass = "p\xc3\xa4ss word";
      });
};

TEST_F(HttpClientAuthTest, AllowedHostGetsThemAfterItAsks) {
  proxy_.emplace(server_.ProxyUrl());
  server_.Serve("feed.example", "/rss.xml?a#b", protected_);
  EXPECT_TRUE(Succeeded(HttpGetToFile(
      WithCredentials("feed.example", "/rss.xml?a#b", {"FEED.Example"}))));
  EXPECT_EQ(Output(), "secret");
  std::vector<TestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string line =
      "GET http://feed.example/rss.xml?a#b HTTP/1.0\r\nHost: feed.example\r\n";
  const std::string agent = "User-Agent: talvenna-test\r\n\r\n";
  // The retry asks for the same target.
  EXPECT_EQ(requests[0].head, line + agent);
  EXPECT_EQ(requests[1].head,
            line + "Authorization: " + expected_ + "\r\n" + agent);
}

TEST_F(HttpClientAuthTest, AllowedHostWithoutProxy) {
  server_.Serve("127.0.0.1", "/rss.xml", protected_);
  HttpGetRequest r = WithCredentials("127.0.0.1", "/rss.xml", {"127.0.0.1"});
  r.port = server_.port();
  EXPECT_TRUE(Succeeded(HttpGetToFile(r)));
  std::vector<TestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("authorization"), "");
  EXPECT_EQ(requests[1].Header("authorization"), expected_);
}

TEST_F(HttpClientAuthTest, OtherHostsNeverGetThem) {
  proxy_.emplace(server_.ProxyUrl());
  server_.Serve("other.example", "/pic.jpg", protected_);
  TestResponse redirect = protected_;
  redirect.status = 302;
  redirect.location = "http://other.example/pic.jpg";
  server_.Serve("feed.example", "/jump", redirect);
  server_.Serve("feed.example", "/open-jump",
                RedirectTo("http://other.example/pic.jpg"));
  struct Row {
    const char* host;
    const char* target;
    std::vector<std::string> auth_hosts;
  } rows[] = {
      {"other.example", "/pic.jpg", {"feed.example"}},
      {"other.example", "/pic.jpg", {"other.example.net", "example"}},
      {"feed.example", "/jump", {"feed.example"}},
      {"feed.example", "/open-jump", {"feed.example"}},
      // Not even to an allowed host reached by a redirect.
      {"feed.example", "/jump", {"feed.example", "other.example"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + row.target);
    size_t before = server_.Requests().size();
    EXPECT_FALSE(Succeeded(
        HttpGetToFile(WithCredentials(row.host, row.target, row.auth_hosts))));
    std::vector<TestRequest> requests = server_.Requests();
    bool reached_other = false;
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].host != "other.example") continue;
      reached_other = true;
      EXPECT_EQ(requests[i].Header("authorization"), "");
    }
    EXPECT_TRUE(reached_other);
  }
}

TEST_F(HttpClientAuthTest, EmptyCredentialsOfferNothing) {
  server_.Serve("127.0.0.1", "/rss.xml", protected_);
  HttpGetRequest r = Direct("/rss.xml");
  r.auth_hosts = {"127.0.0.1"};
  EXPECT_FALSE(Succeeded(HttpGetToFile(r)));
  std::vector<TestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("authorization"), "");
}

}  // namespace

// The private cache: an answer that has not changed comes from the disk.
class HttpClientCacheTest : public HttpClientTest {
 protected:
  HttpGetRequest Cached(const std::string& target) {
    HttpGetRequest r = Direct(target);
    r.cache = &cache_;
    return r;
  }

  // One GET of `r` into a fresh "out", whose answer from the server is
  // then stored from that file, as the update cycle stores it.
  HttpGetOutcome Get(const HttpGetRequest& r) {
    unlink(dir_.Sub("out").c_str());
    HttpGetOutcome outcome = HttpGetToFile(r);
    if (outcome.answer) {
      const ScopedFd out(open(dir_.Sub("out").c_str(), O_RDONLY | O_CLOEXEC));
      cache_.Store(*outcome.answer, out.get(), outcome.body_bytes);
    }
    return outcome;
  }

  TestResponse Tagged(
      std::string body,
      std::vector<std::pair<std::string, std::string>> headers) {
    TestResponse r = Answer(200, std::move(body));
    r.headers = std::move(headers);
    return r;
  }

  HttpCache cache_{dir_.Sub("cache/Talvenna Screen Saver/test")};
};

TEST_F(HttpClientCacheTest, RevalidatesWithItsValidatorsAndTakesTheStoredBody) {
  const std::string date = "Sat, 01 May 2027 10:00:00 GMT";
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* if_none_match;
    const char* if_modified_since;
  } rows[] = {
      {"an ETag", {{"ETag", "\"v1\""}}, "\"v1\"", ""},
      {"a weak ETag", {{"ETag", "W/\"v1\""}}, "W/\"v1\"", ""},
      {"a Last-Modified", {{"Last-Modified", date}}, "", date.c_str()},
      {"both",
       {{"ETag", "\"v1\""}, {"Last-Modified", date}},
       "\"v1\"",
       date.c_str()},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string target = "/pic" + std::to_string(i++);
    const std::string body = Bytes(20000);
    server_.Serve("127.0.0.1", target, Tagged(body, row.headers));
    EXPECT_EQ(Get(Cached(target)).source, HttpSource::kServer);
    const HttpGetOutcome second = Get(Cached(target));
    EXPECT_EQ(second.source, HttpSource::kRevalidated) << second.failure.text;
    EXPECT_EQ(second.body_bytes, body.size());
    EXPECT_EQ(Output(), body);
    const TestRequest asked = server_.Requests().back();
    EXPECT_EQ(asked.Header("if-none-match"), row.if_none_match);
    EXPECT_EQ(asked.Header("if-modified-since"), row.if_modified_since);
    // The copy is a file of its own, made as a download makes it.
    struct stat st;
    ASSERT_EQ(lstat(dir_.Sub("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST_F(HttpClientCacheTest, TheCallStoresNothingButSaysWhatItsEntryNeeds) {
  server_.Serve("127.0.0.1", "/pic", Tagged("body", {{"ETag", "\"1\""}}));
  HttpGetOutcome outcome = HttpGetToFile(Cached("/pic"));
  ASSERT_TRUE(Succeeded(outcome)) << outcome.failure.text;
  const std::string key =
      "http://127.0.0.1:" + std::to_string(server_.port()) + "/pic";
  EXPECT_FALSE(cache_.Find(key));
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(outcome.answer->url, key);
  EXPECT_EQ(outcome.answer->head.etag, "\"1\"");
  EXPECT_FALSE(outcome.stored);
  // No answer for a request that may not use the cache.
  unlink(dir_.Sub("out").c_str());
  outcome = HttpGetToFile(Direct("/pic"));
  ASSERT_TRUE(Succeeded(outcome)) << outcome.failure.text;
  EXPECT_FALSE(outcome.answer);
}

TEST_F(HttpClientCacheTest, AKeptEntryMakesNoFileAndHoldsToTheMaximum) {
  server_.Serve("127.0.0.1", "/tagged", Tagged("tagged", {{"ETag", "\"1\""}}));
  server_.Serve("127.0.0.1", "/fresh",
                Tagged("fresh", {{"Cache-Control", "max-age=3600"}}));
  struct Row {
    const char* target;
    HttpSource source;
  } rows[] = {{"/tagged", HttpSource::kRevalidated},
              {"/fresh", HttpSource::kFresh}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    Get(Cached(row.target));
    HttpGetRequest r = Cached(row.target);
    r.keep_stored = true;
    unlink(dir_.Sub("out").c_str());
    HttpGetOutcome outcome = HttpGetToFile(r);
    ASSERT_TRUE(Succeeded(outcome)) << outcome.failure.text;
    EXPECT_EQ(outcome.source, row.source);
    EXPECT_FALSE(Output());
    ASSERT_TRUE(outcome.stored);
    const std::string body = row.target + 1;
    EXPECT_EQ(outcome.body_bytes, body.size());
    std::string read(outcome.stored->body_bytes(), '\0');
    ASSERT_EQ(pread(outcome.stored->fd(), read.data(), read.size(), 0),
              static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, body);
    EXPECT_FALSE(outcome.answer);

    r.max_body_bytes = 3;
    outcome = HttpGetToFile(r);
    EXPECT_EQ(outcome.failure.text, "body over 3 bytes");
    EXPECT_EQ(outcome.bound, HttpBound::kBodyBytes);
    EXPECT_FALSE(outcome.stored);
  }
}

TEST_F(HttpClientCacheTest, AChangedAnswerReplacesTheEntryAndNoCopyChanges) {
  server_.Serve("127.0.0.1", "/pic", Tagged("first", {{"ETag", "\"1\""}}));
  Get(Cached("/pic"));
  ASSERT_EQ(Get(Cached("/pic")).source, HttpSource::kRevalidated);
  ASSERT_EQ(rename(dir_.Sub("out").c_str(), dir_.Sub("kept").c_str()), 0);

  server_.Serve("127.0.0.1", "/pic", Tagged("second", {{"ETag", "\"2\""}}));
  EXPECT_EQ(Get(Cached("/pic")).source, HttpSource::kServer);
  EXPECT_EQ(Output(), "second");
  EXPECT_EQ(ReadFileOrDie(dir_.Sub("kept")), "first");
  // A copy changed on its own leaves the entry as it was.
  WriteFileOrDie(dir_.Sub("out"), "scribbled");
  EXPECT_EQ(Get(Cached("/pic")).source, HttpSource::kRevalidated);
  EXPECT_EQ(Output(), "second");
  EXPECT_EQ(server_.Requests().back().Header("if-none-match"), "\"2\"");
}

TEST_F(HttpClientCacheTest, AFreshEntryAnswersWithoutARequest) {
  server_.Serve("127.0.0.1", "/pic",
                Tagged("fresh", {{"Cache-Control", "max-age=3600"}}));
  EXPECT_EQ(Get(Cached("/pic")).source, HttpSource::kServer);
  const size_t asked = server_.Requests().size();
  EXPECT_EQ(Get(Cached("/pic")).source, HttpSource::kFresh);
  EXPECT_EQ(Output(), "fresh");
  EXPECT_EQ(server_.Requests().size(), asked);

  // A fresh body still keeps within the maximum of the request.
  HttpGetRequest small = Cached("/pic");
  small.max_body_bytes = 4;
  const HttpGetOutcome over = Get(small);
  EXPECT_EQ(over.source, HttpSource::kNone);
  EXPECT_EQ(over.bound, HttpBound::kBodyBytes);
  EXPECT_EQ(over.failure.text, "body over 4 bytes");
  EXPECT_EQ(over.failure.kind, FailureKind::kBound);
  EXPECT_FALSE(Output());
}

TEST_F(HttpClientCacheTest, FreshnessNeverOutlastsTheRequestsCap) {
  // Ten years of max-age, the answer an hour old when it arrived.
  server_.Serve("127.0.0.1", "/pic",
                Tagged("pinned", {{"ETag", "\"1\""},
                                  {"Cache-Control", "max-age=315360000"},
                                  {"Age", "3600"}}));
  ASSERT_EQ(Get(Cached("/pic")).source, HttpSource::kServer);
  struct Row {
    const char* name;
    int64_t max_fresh_sec;
    HttpSource source;
  } rows[] = {
      {"no cap", std::numeric_limits<int64_t>::max(), HttpSource::kFresh},
      {"a cap above its age", 7200, HttpSource::kFresh},
      {"a cap below its age", 1800, HttpSource::kRevalidated},
      {"a cap of 0", 0, HttpSource::kRevalidated},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server_.Requests().size();
    HttpGetRequest r = Cached("/pic");
    r.max_fresh_sec = row.max_fresh_sec;
    const HttpGetOutcome outcome = Get(r);
    EXPECT_EQ(outcome.source, row.source) << outcome.failure.text;
    EXPECT_EQ(Output(), "pinned");
    EXPECT_EQ(server_.Requests().size() - before,
              row.source == HttpSource::kFresh ? 0u : 1u);
  }
}

TEST_F(HttpClientCacheTest, ANotModifiedNamingAnotherAnswerIsNotTaken) {
  const std::string old_date = "Sat, 01 May 2027 10:00:00 GMT";
  const std::string older_date = "Sat, 01 May 2027 09:00:00 GMT";
  const std::string key =
      "http://127.0.0.1:" + std::to_string(server_.port()) + "/pic";
  // The entry holds "old", known by its Last-Modified alone.
  server_.Serve("127.0.0.1", "/pic",
                Tagged("old", {{"Last-Modified", old_date}}));
  ASSERT_EQ(Get(Cached("/pic")).source, HttpSource::kServer);

  // A server whose content went back to an earlier date answers the
  // condition with 304 and another ETag: that speaks of another answer, so
  // the body is asked for in full.
  server_.Serve(
      "127.0.0.1", "/pic",
      Tagged("new", {{"ETag", "\"2\""}, {"Last-Modified", older_date}}));
  const size_t before = server_.Requests().size();
  const HttpGetOutcome renewed = Get(Cached("/pic"));
  EXPECT_EQ(renewed.source, HttpSource::kServer) << renewed.failure.text;
  EXPECT_EQ(Output(), "new");
  const std::vector<TestRequest> asked = server_.Requests();
  ASSERT_EQ(asked.size() - before, 2u);
  EXPECT_EQ(asked[before].Header("if-modified-since"), old_date);
  EXPECT_EQ(asked[before + 1].Header("if-modified-since"), "");
  EXPECT_EQ(asked[before + 1].Header("if-none-match"), "");

  // One that answers 304 with another ETag also when asked for the body
  // fails the call, and nothing of the entry goes into the file.
  server_.Serve("127.0.0.1", "/pic", Tagged("newest", {{"ETag", "\"3\""}}));
  ASSERT_EQ(Get(Cached("/pic")).source, HttpSource::kServer);
  TestResponse injected = Answer(304, "");
  injected.headers = {{"ETag", "\"4\""}};
  server_.Serve("127.0.0.1", "/pic", injected);
  const HttpGetOutcome outcome = Get(Cached("/pic"));
  EXPECT_EQ(outcome.source, HttpSource::kNone);
  EXPECT_EQ(outcome.failure.text, "HTTP status 304");
  EXPECT_FALSE(Output());
  // The entry stays as it was, for a server that answers truly.
  std::optional<HttpCache::Entry> e = cache_.Find(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->etag(), "\"3\"");
}

TEST_F(HttpClientCacheTest, NothingIsKeptForAnswersOrRequestsThatForbidIt) {
  const std::pair<std::string, std::string> tag = {"ETag", "\"1\""};
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool credentials;
  } rows[] = {
      {"no-store", {tag, {"Cache-Control", "no-store"}}, false},
      {"Vary", {tag, {"Vary", "Accept-Language"}}, false},
      {"Set-Cookie", {tag, {"Set-Cookie", "id=7"}}, false},
      {"neither validator nor freshness",
       {{"Content-Type", "image/png"}},
       false},
      {"credentials offered to the host",
       {tag, {"Cache-Control", "max-age=60"}},
       true},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string target = "/doc" + std::to_string(i++);
    server_.Serve("127.0.0.1", target, Tagged("body", row.headers));
    HttpGetRequest r = Cached(target);
    if (row.credentials) {
      r.transfer.user = "reader";
      r.transfer.password = "secret";
      r.auth_hosts = {"127.0.0.1"};
    }
    EXPECT_EQ(Get(r).source, HttpSource::kServer);
    EXPECT_EQ(Get(r).source, HttpSource::kServer);
    EXPECT_EQ(Output(), "body");
    EXPECT_EQ(server_.Requests().back().Header("if-none-match"), "");
    EXPECT_FALSE(cache_.Find(
        "http://127.0.0.1:" + std::to_string(server_.port()) + target));
  }
}

TEST_F(HttpClientCacheTest, EachRequestOfARedirectHasItsOwnEntry) {
  server_.Serve("127.0.0.1", "/old", RedirectTo("/new"));
  server_.Serve("127.0.0.1", "/new", Tagged("moved", {{"ETag", "\"m\""}}));
  Get(Cached("/old"));
  EXPECT_EQ(Get(Cached("/old")).source, HttpSource::kRevalidated);
  EXPECT_EQ(Output(), "moved");
  const std::vector<TestRequest> asked = server_.Requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[2].target, "/old");
  EXPECT_EQ(asked[2].Header("if-none-match"), "");
  EXPECT_EQ(asked[3].target, "/new");
  EXPECT_EQ(asked[3].Header("if-none-match"), "\"m\"");
}

TEST_F(HttpClientCacheTest, ANameInTheWayFailsAsForADownload) {
  server_.Serve("127.0.0.1", "/pic", Tagged("body", {{"ETag", "\"1\""}}));
  Get(Cached("/pic"));
  unlink(dir_.Sub("out").c_str());
  ASSERT_EQ(symlink(dir_.Sub("elsewhere").c_str(), dir_.Sub("out").c_str()), 0);
  const HttpGetOutcome outcome = HttpGetToFile(Cached("/pic"));
  EXPECT_EQ(outcome.failure.text, "is a link");
  EXPECT_FALSE(Exists(dir_.Sub("elsewhere")));
}

// Calls that share their connections: the server keeps a connection open
// when asked unless a test turns that off.
class HttpConnectionsTest : public HttpClientAuthTest {
 protected:
  HttpConnectionsTest() { server_.KeepConnections(true); }

  // `r` on the shared connections, into a fresh local file.
  HttpGetRequest Shared(HttpGetRequest r) {
    r.connections = &*connections_;
    unlink(dir_.Sub("out").c_str());
    return r;
  }
  HttpGetOutcome Get(const HttpGetRequest& r) {
    return HttpGetToFile(Shared(r));
  }

  // The connection numbers of the requests the server has heard, from
  // `from` on.
  std::vector<int> ConnectionsSince(size_t from) const {
    std::vector<int> numbers;
    const std::vector<TestRequest> requests = server_.Requests();
    for (size_t i = from; i < requests.size(); ++i)
      numbers.push_back(requests[i].connection);
    return numbers;
  }

  std::optional<HttpConnections> connections_{std::in_place};
};

// Redirects and the retry after a 401 reuse the connection as well; every
// request asks for it to stay open, and the request line stays HTTP/1.0.
TEST_F(HttpConnectionsTest, OneConnectionServesEveryRequestOfASeries) {
  server_.Serve("127.0.0.1", "/a", Answer(200, "a"));
  server_.Serve("127.0.0.1", "/jump", RedirectTo("/b"));
  server_.Serve("127.0.0.1", "/b", Answer(200, Bytes(70000)));
  server_.Serve("127.0.0.1", "/gone", Answer(404, "missing"));
  server_.Serve("127.0.0.1", "/secret", protected_);
  HttpGetRequest secret =
      WithCredentials("127.0.0.1", "/secret", {"127.0.0.1"});
  secret.port = server_.port();
  EXPECT_TRUE(Succeeded(Get(Direct("/a"))));
  EXPECT_TRUE(Succeeded(Get(Direct("/jump"))));
  EXPECT_EQ(Output(), Bytes(70000));
  EXPECT_FALSE(Succeeded(Get(Direct("/gone"))));
  EXPECT_TRUE(Succeeded(Get(secret)));
  EXPECT_EQ(Output(), "secret");
  EXPECT_TRUE(Succeeded(Get(Direct("/a"))));
  const std::vector<TestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 7u);
  for (const TestRequest& request : requests) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.connection, requests[0].connection);
    EXPECT_TRUE(request.request_line.ends_with(" HTTP/1.0"));
    EXPECT_EQ(request.Header("connection"), "keep-alive");
  }
}

// A server that closes after every answer, or after one whose end only
// the close tells, still gets every request, each on a new connection.
TEST_F(HttpConnectionsTest, WhereTheServerClosesTheNextRequestOpensANewOne) {
  server_.Serve("127.0.0.1", "/a", Answer(200, "a"));
  server_.Serve(
      "127.0.0.1", "/chunked",
      With(Answer(200, "piece"), [](TestResponse& r) { r.chunked = true; }));
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "closes after a chunked answer" : "closes always");
    server_.KeepConnections(keep);
    const size_t before = server_.Requests().size();
    for (const char* target : {"/a", "/chunked", "/a", "/chunked"}) {
      EXPECT_TRUE(Succeeded(Get(Direct(target)))) << target;
      EXPECT_EQ(Output(), target == std::string("/a") ? "a" : "piece");
    }
    const std::vector<int> numbers = ConnectionsSince(before);
    ASSERT_EQ(numbers.size(), 4u);
    if (keep) {
      EXPECT_EQ(numbers[0], numbers[1]);
      EXPECT_EQ(numbers[2], numbers[3]);
      EXPECT_NE(numbers[1], numbers[2]);
    } else {
      EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), 4u);
    }
  }
}

// One connection per host and port; through a proxy, one to the proxy
// for every host.
TEST_F(HttpConnectionsTest, EachHostHasItsOwnConnectionAndTheProxyOne) {
  const std::string port = std::to_string(server_.port());
  PinHostAddresses(
      {"a.example:" + port + ":127.0.0.1", "b.example:" + port + ":127.0.0.1"});
  for (const char* host : {"a.example", "b.example"})
    server_.Serve(host, "/x", Answer(200, host));
  for (bool proxy : {false, true}) {
    SCOPED_TRACE(proxy ? "through the proxy" : "direct");
    proxy_.emplace(proxy ? server_.ProxyUrl() : "");
    const size_t before = server_.Requests().size();
    for (const char* host :
         {"a.example", "b.example", "a.example", "b.example", "a.example"}) {
      HttpGetRequest r = Direct("/x");
      r.host = host;
      EXPECT_TRUE(Succeeded(Get(r))) << host;
      EXPECT_EQ(Output(), host);
    }
    const std::vector<int> numbers = ConnectionsSince(before);
    ASSERT_EQ(numbers.size(), 5u);
    const std::set<int> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct.size(), proxy ? 1u : 2u);
    EXPECT_EQ(numbers[0], numbers[2]);
    EXPECT_EQ(numbers[2], numbers[4]);
    EXPECT_EQ(numbers[1], numbers[3]);
  }
  PinHostAddresses({});
}

// Released connections are closed: a new series starts with none.
TEST_F(HttpConnectionsTest, ANewSeriesStartsWithNoConnection) {
  server_.Serve("127.0.0.1", "/a", Answer(200, "a"));
  for (int series = 0; series < 3; ++series) {
    connections_.emplace();
    EXPECT_TRUE(Succeeded(Get(Direct("/a"))));
    EXPECT_TRUE(Succeeded(Get(Direct("/a"))));
  }
  const std::vector<int> numbers = ConnectionsSince(0);
  ASSERT_EQ(numbers.size(), 6u);
  for (int series = 0; series < 3; ++series) {
    SCOPED_TRACE(series);
    EXPECT_EQ(numbers[2 * series], numbers[2 * series + 1]);
    if (series > 0) {
      EXPECT_NE(numbers[2 * series], numbers[2 * series - 1]);
    }
  }
}

// A connection that carried one host's credentials carries none to
// another host, and none to the same host in a request not allowed them.
TEST_F(HttpConnectionsTest, AReusedConnectionCarriesNoOtherHostsCredentials) {
  proxy_.emplace(server_.ProxyUrl());
  server_.Serve("feed.example", "/rss.xml", protected_);
  server_.Serve("other.example", "/pic.jpg", protected_);
  EXPECT_TRUE(Succeeded(
      Get(WithCredentials("feed.example", "/rss.xml", {"feed.example"}))));
  const size_t before = server_.Requests().size();
  EXPECT_FALSE(Succeeded(
      Get(WithCredentials("other.example", "/pic.jpg", {"feed.example"}))));
  EXPECT_FALSE(Succeeded(Get(WithCredentials("feed.example", "/rss.xml", {}))));
  const std::vector<TestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before - 1].Header("authorization"), expected_);
  for (size_t i = before; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].host);
    EXPECT_EQ(requests[i].connection, requests[0].connection);
    EXPECT_EQ(requests[i].Header("authorization"), "");
  }
}

// An open connection never lets a request past the address rules: not one
// that a call lifting the rules opened to this machine, and not one to the
// proxy that a redirect to a private address or another port would take.
TEST_F(HttpConnectionsTest, AnOpenConnectionNeverReachesARefusedAddress) {
  const std::string port = std::to_string(server_.port());
  PinHostAddresses({"lo.talvenna.example:" + port + ":127.0.0.1"});
  server_.Serve("lo.talvenna.example", "/admin", Answer(200, "admin"));
  HttpGetRequest r = Direct("/admin");
  r.host = "lo.talvenna.example";
  EXPECT_TRUE(Succeeded(Get(r)));
  const size_t heard = server_.Requests().size();
  r.any_address = false;
  EXPECT_EQ(Get(r).failure.text, "a private address (127.0.0.1)");
  EXPECT_EQ(server_.Requests().size(), heard);
  PinHostAddresses({});

  proxy_.emplace(server_.ProxyUrl());
  struct Row {
    const char* location;
    const char* reason;
  } rows[] = {
      {"http://127.0.0.1/admin", "redirect to a private address"},
      {"http://[::1]/admin", "redirect to a private address"},
      {"http://10.1.2.3/admin", "redirect to a private address"},
      {"http://pics.example:8080/admin", "redirect to another port"},
  };
  server_.Serve("pics.example", "/pic.jpg", Answer(200, "pic"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    server_.Serve("pics.example", "/jump", RedirectTo(row.location));
    HttpGetRequest checked = Direct("/pic.jpg");
    checked.any_address = false;
    checked.host = "pics.example";
    checked.port = 80;
    EXPECT_TRUE(Succeeded(Get(checked)));
    checked.target = "/jump";
    EXPECT_EQ(Get(checked).failure.text, row.reason);
    EXPECT_EQ(server_.Requests().back().target, "/jump");
    EXPECT_FALSE(Output());
  }
}

// The bounds hold on a connection that an earlier request opened, and a
// transfer that ends at one leaves no half-read connection behind: the
// next request has a new one and its whole answer.
TEST_F(HttpConnectionsTest, BoundsHoldOnAReusedConnection) {
  server_.Serve("127.0.0.1", "/a", Answer(200, "a"));
  server_.Serve("127.0.0.1", "/stall",
                With(Answer(200, Bytes(10000)),
                     [](TestResponse& r) { r.stall_after = 100; }));
  server_.Serve("127.0.0.1", "/trickle",
                With(Answer(200, Bytes(100)),
                     [](TestResponse& r) { r.trickle_sec = 0.05; }));
  std::atomic<bool> cancel{false};
  struct Row {
    const char* name;
    const char* target;
    std::function<void(HttpGetRequest&)> bound;
    // What passes the bound once the first bytes are in.
    std::function<void()> reach;
    const char* reason;
  } rows[] = {
      {"stall", "/stall",
       [](HttpGetRequest& r) { r.transfer.stall_timeout_sec = 1; },
       [this] { clock_.Advance(std::chrono::milliseconds(1001)); },
       "timed out"},
      {"transfer time", "/trickle",
       [](HttpGetRequest& r) { r.transfer_timeout_sec = 1; },
       [this] { clock_.Advance(std::chrono::seconds(1)); },
       "transfer over 1 s"},
      {"deadline", "/trickle",
       [this](HttpGetRequest& r) {
         r.deadline = clock_.Now() + std::chrono::milliseconds(500);
       },
       [this] { clock_.Advance(std::chrono::milliseconds(500)); },
       "deadline passed"},
      {"cancel", "/stall",
       [&cancel](HttpGetRequest& r) {
         cancel = false;
         r.cancel = &cancel;
       },
       [&cancel] { cancel = true; }, "cancelled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server_.Requests().size();
    EXPECT_TRUE(Succeeded(Get(Direct("/a"))));
    HttpGetRequest r = Direct(row.target);
    row.bound(r);
    Call call(Shared(r), clock_);
    ASSERT_TRUE(call.Reaches(Holds(1)));
    row.reach();
    EXPECT_EQ(call.Outcome().failure.text, row.reason);
    EXPECT_TRUE(Succeeded(Get(Direct("/a"))));
    EXPECT_EQ(Output(), "a");
    const std::vector<int> numbers = ConnectionsSince(before);
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[0], numbers[1]);
    EXPECT_NE(numbers[1], numbers[2]);
  }
}
