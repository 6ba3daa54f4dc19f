#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/saver_app.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"

namespace {

// DownloadFile on a fresh application object, against the test server as
// the proxy, so that any host name reaches it.
class DownloadFileTest : public ::testing::Test {
 protected:
  DownloadFileTest() {
    app_.m_strAppName = "talvenna-saver";
    app_.connect_timeout_sec_ = 5;
    app_.stall_timeout_sec_ = 5;
  }

  TestResponse Protected(const std::string& body) const {
    TestResponse r;
    r.body = body;
    r.basicUser = "reader";
    r.basicPass = "secret";
    return r;
  }

  TempDir dir_;
  TestHttpServer server_;
  ScopedProxyEnv proxy_{server_.ProxyUrl()};
  CSaverApp app_;
  const std::string out_ = dir_.Sub("index.xml");
};

TEST_F(DownloadFileTest, SendsPlainHttpToServerPortAndObject) {
  TestResponse ok;
  ok.body = "<rss/>";
  server_.Serve("feed.example", "/rss.xml?lang=ru&amp;n=1", ok);
  server_.Serve("feed.example", "/t.html", ok);
  struct Row {
    const char* object;
    uint16_t port;
    const char* requestLine;
  } rows[] = {
      {"/rss.xml?lang=ru&amp;n=1", 80,
       "GET http://feed.example/rss.xml?lang=ru&amp;n=1 HTTP/1.0"},
      {"/t.html", 8080, "GET http://feed.example:8080/t.html HTTP/1.0"},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(app_.DownloadFile(out_, "feed.example", row.object, row.port))
        << row.requestLine;
    EXPECT_EQ(ReadFileOrDie(out_), "<rss/>") << row.requestLine;
    const TestRequest last = server_.Requests().back();
    EXPECT_EQ(last.requestLine, row.requestLine);
    EXPECT_EQ(last.Header("user-agent"), "talvenna-saver");
  }
}

TEST_F(DownloadFileTest, OffersStoredCredentialsToAllowedHostsWhenAsked) {
  app_.m_bHttpAuth = false;  // has no effect
  app_.m_strHttpUser = "reader";
  app_.m_strHttpPassword = "secret";
  app_.m_astrAuthHosts = {"feed.example"};
  server_.Serve("feed.example", "/rss.xml", Protected("news"));
  EXPECT_TRUE(app_.DownloadFile(out_, "feed.example", "/rss.xml", 80));
  EXPECT_EQ(ReadFileOrDie(out_), "news");
  std::vector<TestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("authorization"), "");
  EXPECT_EQ(requests[1].Header("authorization"), "Basic cmVhZGVyOnNlY3JldA==");

  // Read anew at every call.
  app_.m_strHttpPassword = "changed";
  EXPECT_FALSE(app_.DownloadFile(out_, "feed.example", "/rss.xml", 80));
}

TEST_F(DownloadFileTest, OtherHostsNeverReceiveThem) {
  app_.m_bHttpAuth = true;
  app_.m_strHttpUser = "reader";
  app_.m_strHttpPassword = "secret";
  app_.m_astrAuthHosts = {"feed.example"};
  server_.Serve("cdn.example", "/pic.jpg", Protected("picture"));
  EXPECT_FALSE(
      app_.DownloadFile(dir_.Sub("pic.jpg"), "cdn.example", "/pic.jpg", 80));
  EXPECT_FALSE(Exists(dir_.Sub("pic.jpg")));
  for (const TestRequest& r : server_.Requests())
    EXPECT_EQ(r.Header("authorization"), "") << r.requestLine;
}

TEST_F(DownloadFileTest, StallTimeoutAndCancelFlagComeFromTheApp) {
  TestResponse stall;
  stall.body = std::string(5000, 'x');
  stall.stallAfter = 1000;
  server_.Serve("feed.example", "/stall", stall);

  app_.stall_timeout_sec_ = 1;
  EXPECT_FALSE(app_.DownloadFile(out_, "feed.example", "/stall", 80));
  EXPECT_EQ(ReadFileOrDie(out_), std::string(1000, 'x'));

  app_.stall_timeout_sec_ = 60;
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app_.cancel_transfers_ = true;
  });
  EXPECT_FALSE(app_.DownloadFile(out_, "feed.example", "/stall", 80));
  canceller.join();
}

}  // namespace
