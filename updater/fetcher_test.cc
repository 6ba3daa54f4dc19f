#include "updater/fetcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "tests/background_call.h"
#include "tests/fake_clock.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"

namespace {

// DownloadFile on a fresh policy, against the test server as the proxy, so
// that any host name reaches it.
class DownloadFileTest : public ::testing::Test {
 protected:
  DownloadFileTest() {
    policy_.transfer.user_agent = "talvenna-saver";
    policy_.transfer.connect_timeout_sec = 5;
    policy_.transfer.stall_timeout_sec = 5;
  }

  // True on success; `*err` (may be null) gets the failure's text, and
  // `*kind` (may be null) its kind.
  bool Download(const std::string& path, const std::string& server,
                const std::string& object, uint16_t port,
                std::string* err = nullptr, FailureKind* kind = nullptr) {
    const Failure failure =
        DownloadFile(policy_, AT_FDCWD, path, server, object, port,
                     /*replace_lone_file=*/false);
    if (kind) *kind = failure.kind;
    if (!failure.failed()) return true;
    if (err) *err = failure.text;
    return false;
  }

  TestResponse Protected(const std::string& body) const {
    TestResponse r;
    r.body = body;
    r.basic_user = "reader";
    r.basic_pass = "secret";
    return r;
  }

  TempDir dir_;
  TestHttpServer server_;
  ScopedProxyEnv proxy_{server_.ProxyUrl()};
  FetchPolicy policy_;
  const std::string out_ = dir_.Sub("index.xml");
};

TEST_F(DownloadFileTest, SendsPlainHttpToServerPortAndObject) {
  TestResponse ok;
  ok.body = "<rss/>";
  server_.Serve("feed.example", "/rss.xml?lang=ru&amp;n=1", ok);
  server_.Serve("feed.example", "/t.html", ok);
  server_.Serve("feed.example", "/t.html?fontitle=A#1&sizetitle=20", ok);
  struct Row {
    const char* object;
    uint16_t port;
    const char* request_line;
  } rows[] = {
      {"/rss.xml?lang=ru&amp;n=1", 80,
       "GET http://feed.example/rss.xml?lang=ru&amp;n=1 HTTP/1.0"},
      {"/t.html", 8080, "GET http://feed.example:8080/t.html HTTP/1.0"},
      {"/t.html?fontitle=A#1&sizetitle=20", 80,
       "GET http://feed.example/t.html?fontitle=A#1&sizetitle=20 HTTP/1.0"},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(Download(out_, "feed.example", row.object, row.port))
        << row.request_line;
    EXPECT_EQ(ReadFileOrDie(out_), "<rss/>") << row.request_line;
    const TestRequest last = server_.Requests().back();
    EXPECT_EQ(last.request_line, row.request_line);
    EXPECT_EQ(last.Header("user-agent"), "talvenna-saver");
    unlink(out_.c_str());
  }
}

// As browsers do: the URL parser escapes a blank only before the query.
// A control byte still fails the download, nothing sent.
TEST_F(DownloadFileTest, BlankInTheObjectGoesOutAsPercent20) {
  struct Row {
    const char* object;
    const char* sent;  // the target the server receives; null: nothing sent
  } rows[] = {
      {"/show.php?name=red granite.jpg", "/show.php?name=red%20granite.jpg"},
      {"/a b/c.jpg?q= #x y", "/a%20b/c.jpg?q=%20#x%20y"},
      {"/show.php?name=red\tgranite.jpg", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.object);
    if (row.sent) server_.Serve("feed.example", row.sent, {.body = "picture"});
    const size_t before = server_.Requests().size();
    std::string err;
    EXPECT_EQ(Download(out_, "feed.example", row.object, 80, &err),
              row.sent != nullptr)
        << err;
    if (row.sent) {
      EXPECT_EQ(ReadFileOrDie(out_), "picture");
      EXPECT_EQ(
          server_.Requests().back().request_line,
          "GET http://feed.example" + std::string(row.sent) + " HTTP/1.0");
    } else {
      EXPECT_EQ(err, "http://feed.example" + std::string(row.object) +
                         ": bad request target");
      EXPECT_EQ(server_.Requests().size(), before);
    }
    unlink(out_.c_str());
  }
}

TEST_F(DownloadFileTest, OffersStoredCredentialsToAllowedHostsWhenAsked) {
  policy_.transfer.user = "reader";
  policy_.transfer.password = "secret";
  policy_.auth_hosts = {"feed.example"};
  server_.Serve("feed.example", "/rss.xml", Protected("news"));
  EXPECT_TRUE(Download(out_, "feed.example", "/rss.xml", 80));
  EXPECT_EQ(ReadFileOrDie(out_), "news");
  std::vector<TestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("authorization"), "");
  EXPECT_EQ(requests[1].Header("authorization"), "Basic cmVhZGVyOnNlY3JldA==");

  // Read anew at every call.
  policy_.transfer.password = "changed";
  EXPECT_FALSE(Download(out_, "feed.example", "/rss.xml", 80));
}

TEST_F(DownloadFileTest, OtherHostsNeverReceiveThem) {
  policy_.transfer.user = "reader";
  policy_.transfer.password = "secret";
  policy_.auth_hosts = {"feed.example"};
  server_.Serve("cdn.example", "/pic.jpg", Protected("picture"));
  EXPECT_FALSE(Download(dir_.Sub("pic.jpg"), "cdn.example", "/pic.jpg", 80));
  EXPECT_FALSE(Exists(dir_.Sub("pic.jpg")));
  for (const TestRequest& r : server_.Requests())
    EXPECT_EQ(r.Header("authorization"), "") << r.request_line;
}

// The stall passes on the cycle's clock once all that comes has come; the
// cancel is set once the answer has begun to arrive.
TEST_F(DownloadFileTest, StallTimeoutAndCancelFlagComeFromThePolicy) {
  TestResponse stall;
  stall.body = std::string(5000, 'x');
  stall.stall_after = 1000;
  server_.Serve("feed.example", "/stall", stall);
  FakeClock clock;
  const CycleDeadline deadline({}, "/data/1", clock);
  std::atomic<bool> cancel{false};
  const CycleContext context{.cancel = &cancel, .deadline = &deadline};
  policy_.context = &context;
  const auto holds_all = [this] { return HoldsBytes(out_, 1000); };

  policy_.transfer.stall_timeout_sec = 1;
  BackgroundCall<bool> stalled(
      [this] { return Download(out_, "feed.example", "/stall", 80); });
  EXPECT_TRUE(stalled.Reaches(holds_all));
  clock.Advance(std::chrono::seconds(2));
  EXPECT_FALSE(stalled.Outcome());
  EXPECT_EQ(ReadFileOrDie(out_), std::string(1000, 'x'));

  policy_.transfer.stall_timeout_sec = 60;
  unlink(out_.c_str());
  BackgroundCall<FailureKind> cancelled([this] {
    FailureKind kind = FailureKind::kNone;
    EXPECT_FALSE(Download(out_, "feed.example", "/stall", 80, nullptr, &kind));
    return kind;
  });
  EXPECT_TRUE(cancelled.Reaches(holds_all));
  cancel = true;
  EXPECT_EQ(cancelled.Outcome(), FailureKind::kCancelled);
}

TEST_F(DownloadFileTest, FailureNamesTheAddressAndWhatWentWrong) {
  server_.Serve("feed.example", "/gone", {.status = 404});
  std::string err = "(kept)";
  FailureKind kind = FailureKind::kNone;
  EXPECT_FALSE(Download(out_, "feed.example", "/gone", 8080, &err, &kind));
  EXPECT_EQ(err, "http://feed.example:8080/gone: HTTP status 404");
  EXPECT_EQ(kind, FailureKind::kOther);

  server_.Serve("feed.example", "/here", {.body = "x"});
  err = "(kept)";
  EXPECT_TRUE(Download(out_, "feed.example", "/here", 80, &err, &kind));
  EXPECT_EQ(err, "(kept)");
  EXPECT_EQ(kind, FailureKind::kNone);
}

TEST_F(DownloadFileTest, SizeAndTimeBoundsComeFromThePolicy) {
  server_.Serve("feed.example", "/big", {.body = std::string(101, 'x')});
  // Held after its first byte: the transfer's time then passes on the
  // cycle's clock.
  server_.Serve("feed.example", "/slow", {.body = "abc", .stall_after = 1});
  policy_.max_body_bytes = 100;
  std::string err;
  FailureKind kind = FailureKind::kNone;
  EXPECT_FALSE(Download(out_, "feed.example", "/big", 80, &err, &kind));
  EXPECT_EQ(err, "http://feed.example/big: body over 100 bytes");
  EXPECT_EQ(kind, FailureKind::kBound);
  FakeClock clock;
  const CycleDeadline deadline({}, "/data/1", clock);
  const CycleContext context{.deadline = &deadline};
  policy_.context = &context;
  policy_.transfer_timeout_sec = 1;
  BackgroundCall<bool> slow(
      [&] { return Download(out_, "feed.example", "/slow", 80, &err, &kind); });
  EXPECT_TRUE(slow.Reaches([this] { return HoldsBytes(out_, 1); }));
  clock.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(slow.Outcome());
  EXPECT_EQ(err, "http://feed.example/slow: transfer over 1 s");
  EXPECT_EQ(kind, FailureKind::kBound);
}

// The cycle's time is the cycle's failure: its reason names the cycle's
// directory, not the address, and it is marked as a bound reached.
TEST_F(DownloadFileTest, CycleDeadlineEndsTheTransferWithTheCyclesReason) {
  server_.Serve("feed.example", "/slow",
                {.body = std::string(100, 'x'), .stall_after = 10});
  FakeClock clock;
  const CycleDeadline deadline({.cycle_seconds = 1}, "/data/1", clock);
  const CycleContext context{.deadline = &deadline};
  policy_.context = &context;
  std::string err;
  FailureKind kind = FailureKind::kNone;
  BackgroundCall<bool> slow(
      [&] { return Download(out_, "feed.example", "/slow", 80, &err, &kind); });
  EXPECT_TRUE(slow.Reaches([this] { return HoldsBytes(out_, 10); }));
  clock.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(slow.Outcome());
  EXPECT_EQ(err, "/data/1: cycle over 1 s");
  EXPECT_EQ(kind, FailureKind::kBound);
  // Past it, no further transfer starts.
  const size_t requests = server_.Requests().size();
  err.clear();
  EXPECT_FALSE(Download(dir_.Sub("more"), "feed.example", "/slow", 80, &err));
  EXPECT_EQ(err, "/data/1: cycle over 1 s");
  EXPECT_EQ(server_.Requests().size(), requests);
}

// The cycle's context is looked at before anything is sent: a cycle that
// must end at this step sends no request, and the transfer fails as the
// check says, on the deadline's own clock.
TEST_F(DownloadFileTest, AContextWhoseCheckFailsSendsNothing) {
  server_.Serve("feed.example", "/here", {.body = "x"});
  struct Row {
    const char* name;
    bool cancel;
    bool spend;
    bool overdue;
    FailureKind kind;
    std::string err;
  } rows[] = {
      {"cancelled", true, false, false, FailureKind::kCancelled, "cancelled"},
      {"the budget spent", false, true, false, FailureKind::kBound,
       "/data/1/0: over 1 files and folders in one cycle"},
      {"the deadline passed", false, false, true, FailureKind::kBound,
       "/data/1: cycle over 30 s"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const CycleLimits limits = {.cycle_seconds = 30, .cycle_files = 1};
    std::atomic<bool> cancel{r.cancel};
    WriteBudget budget(limits);
    if (r.spend) {
      ASSERT_TRUE(budget.TakeFile("/data/1"));
      ASSERT_FALSE(budget.TakeFile("/data/1/0"));
    }
    FakeClock clock;
    const CycleDeadline deadline(limits, "/data/1", clock);
    if (r.overdue) clock.Advance(std::chrono::seconds(30));
    const CycleContext context{
        .cancel = &cancel, .budget = &budget, .deadline = &deadline};
    policy_.context = &context;
    const size_t requests = server_.Requests().size();
    std::string err;
    FailureKind kind = FailureKind::kNone;
    EXPECT_FALSE(Download(out_, "feed.example", "/here", 80, &err, &kind));
    EXPECT_EQ(kind, r.kind);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(server_.Requests().size(), requests);
    EXPECT_FALSE(Exists(out_));
  }
}

TEST_F(DownloadFileTest, BudgetGivesEachTransferWhatIsLeftAndAFileEach) {
  server_.Serve("feed.example", "/40", {.body = std::string(40, 'x')});
  server_.Serve("feed.example", "/gone", {.status = 404});
  WriteBudget budget({.cycle_bytes = 100, .cycle_files = 5});
  CycleContext context{.budget = &budget};
  policy_.context = &context;
  policy_.max_body_bytes = 50;
  struct Row {
    const char* object;
    std::string err;  // "" for success
  } rows[] = {
      {"/40", ""},  // 60 bytes left
      {"/40", ""},  // 20 left: less than the resource bound
      // The budget, not the resource bound, stops this one.
      {"/40", "http://feed.example/40: over 100 bytes written in one cycle"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.object);
    std::string err;
    EXPECT_EQ(Download(out_, "feed.example", r.object, 80, &err),
              r.err.empty());
    EXPECT_EQ(err, r.err);
    unlink(out_.c_str());
  }
  EXPECT_TRUE(budget.spent());
  // A spent budget lets no further transfer start.
  const size_t requests = server_.Requests().size();
  std::string err;
  EXPECT_FALSE(Download(out_, "feed.example", "/gone", 80, &err));
  EXPECT_EQ(err, "http://feed.example/40: over 100 bytes written in one cycle");
  EXPECT_EQ(server_.Requests().size(), requests);

  // Every transfer takes a file, also one whose answer makes none.
  WriteBudget files({.cycle_files = 2});
  context.budget = &files;
  EXPECT_FALSE(Download(out_, "feed.example", "/gone", 80, &err));
  EXPECT_TRUE(Download(out_, "feed.example", "/40", 80, &err));
  EXPECT_FALSE(Download(out_, "feed.example", "/40", 80, &err));
  EXPECT_EQ(err,
            "http://feed.example/40: over 2 files and folders in one cycle");
}

}  // namespace
