// The resource localizer against a real HTTP server on loopback, which acts
// as the proxy for every host name used here (resources always come from
// port 80).
#include "updater/localizer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "updater/dir_ops.h"
#include "updater/formats.h"

namespace {

class LocalizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_.connect_timeout_sec = 5;
    policy_.stall_timeout_sec = 5;
    for (const char* target :
         {"/x.jpg", "/a/logo.gif", "/x", "/x2.jpg", "/img.php?id=7", "/p.html",
          "/s.css", "/q?a=1&amp;b=2", "/"})
      server_.Serve("r.example", target, {.body = std::string("at ") + target});
    server_.Serve("other.example", "/b/logo.gif", {.body = "at b/logo"});
    server_.Serve("r.example", "/missing.jpg", {.status = 404});
  }

  std::vector<std::string> Targets() {
    std::vector<std::string> t;
    for (const TestRequest& r : server_.Requests())
      t.push_back(r.host + r.target);
    return t;
  }

  TestHttpServer server_;
  ScopedProxyEnv proxy_{server_.ProxyUrl()};
  TempDir tmp_;
  FetchPolicy policy_;
};

TEST_F(LocalizerTest, ReferencesByForm) {
  struct Row {
    const char* name;
    const char* text;      // "~" stands for the folder
    const char* expected;  // the text afterwards, "~" for the folder
    bool ok;
    std::vector<std::string> fetched;  // host + target, in order
  } rows[] = {
      {"no attributes", "<p>plain</p>", "<p>plain</p>", true, {}},
      {"picture",
       "<img src=\"http://r.example/x.jpg\">",
       "<img src=\"~/x.jpg\">",
       true,
       {"r.example/x.jpg"}},
      {"all three passes",
       "<body background=\"http://r.example/x.jpg\"><link "
       "href=\"http://r.example/s.css\"><img src=\"http://r.example/x2.jpg\">",
       "<body background=\"~/x.jpg\"><link href=\"~/s.css\"><img "
       "src=\"~/x2.jpg\">",
       true,
       {"r.example/x.jpg", "r.example/x2.jpg", "r.example/s.css"}},
      {"at the very start: not seen",
       "src=\"http://r.example/x.jpg\"",
       "src=\"http://r.example/x.jpg\"",
       true,
       {}},
      {"at the start, and again later",
       "src=\"http://r.example/x.jpg\"<img src=\"http://r.example/x.jpg\">",
       "src=\"~/x.jpg\"<img src=\"~/x.jpg\">",
       true,
       {"r.example/x.jpg"}},
      {"same URL twice: one download",
       "<img src=\"http://r.example/x.jpg\"><img "
       "src=\"http://r.example/x.jpg\">",
       "<img src=\"~/x.jpg\"><img src=\"~/x.jpg\">",
       true,
       {"r.example/x.jpg"}},
      {"empty value", "<img src=\"\">", "<img src=\"\">", false, {}},
      {"relative links fail only their pass",
       "<a href=\"page.html\">p</a><img src=\"http://r.example/x.jpg\">",
       "<a href=\"page.html\">p</a><img src=\"~/x.jpg\">",
       false,
       {"r.example/x.jpg"}},
      {"fragment alone",
       "<a href=\"#top\">t</a>",
       "<a href=\"#top\">t</a>",
       false,
       {}},
      {"path from the server root",
       "<a href=\"/news\">n</a>",
       "<a href=\"/news\">n</a>",
       false,
       {}},
      {"failure stops the pass, later references keep their values",
       "<img src=\"http://r.example/x.jpg\"><img "
       "src=\"http://r.example/missing.jpg\"><img "
       "src=\"http://r.example/x2.jpg\">",
       "<img src=\"~/x.jpg\"><img src=\"http://r.example/missing.jpg\"><img "
       "src=\"http://r.example/x2.jpg\">",
       false,
       {"r.example/x.jpg", "r.example/missing.jpg"}},
      {"a URL that is the start of another",
       "<a href=\"http://r.example/x\">a</a><a "
       "href=\"http://r.example/x2.jpg\">b</a>",
       "<a href=\"~/x.html\">a</a><a href=\"~/x.html2.jpg\">b</a>",
       true,
       {"r.example/x"}},
      {"same file name from two servers",
       "<img src=\"http://r.example/a/logo.gif\"><img "
       "src=\"http://other.example/b/logo.gif\">",
       "<img src=\"~/logo.gif\"><img src=\"~/logo.gif\">",
       true,
       {"r.example/a/logo.gif", "other.example/b/logo.gif"}},
      {"quotes, blanks and case that are not seen",
       "<img src='http://r.example/x.jpg'><img src = "
       "\"http://r.example/x.jpg\">"
       "<IMG SRC=\"http://r.example/x.jpg\">",
       "<img src='http://r.example/x.jpg'><img src = "
       "\"http://r.example/x.jpg\">"
       "<IMG SRC=\"http://r.example/x.jpg\">",
       true,
       {}},
      {"longer attribute names count",
       "<img lowsrc=\"http://r.example/x.jpg\"><use "
       "xlink:href=\"http://r.example/p.html\">",
       "<img lowsrc=\"~/x.jpg\"><use xlink:href=\"~/p.html\">",
       true,
       {"r.example/x.jpg", "r.example/p.html"}},
      {"another port or https: plain HTTP on port 80",
       "<img src=\"https://r.example:8443/x.jpg\">",
       "<img src=\"~/x.jpg\">",
       true,
       {"r.example/x.jpg"}},
      {"a second port in the server: not an address, nothing fetched",
       "<img src=\"http://127.0.0.1:8080:80/internal\"><img "
       "src=\"http://r.example:8080:80/x.jpg\">",
       "<img src=\"http://127.0.0.1:8080:80/internal\"><img "
       "src=\"http://r.example:8080:80/x.jpg\">",
       false,
       {}},
      {"server root and a query",
       "<a href=\"http://r.example/\">h</a><img "
       "src=\"http://r.example/img.php?id=7\">",
       "<a href=\"~/index.html\">h</a><img src=\"~/img.php_id=7\">",
       true,
       {"r.example/img.php?id=7", "r.example/"}},
      {"entity in a reference is sent as written",
       "<a href=\"http://r.example/q?a=1&amp;b=2\">q</a>",
       "<a href=\"~/q_a=1&amp;b=2.html\">q</a>",
       true,
       {"r.example/q?a=1&amp;b=2"}},
      {"unterminated value is left alone",
       "<img src=\"http://r.example/x.jpg",
       "<img src=\"http://r.example/x.jpg",
       true,
       {}},
      {"mail link: no download, rewritten",
       "<a href=\"mailto:ann@r.example\">m</a>",
       "<a href=\"~/ann@r.example\">m</a>",
       true,
       {}},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = tmp_.Sub("f" + std::to_string(n++));
    const DirHandle folder = MakeDirAt(AT_FDCWD, dir);
    const size_t before = server_.Requests().size();
    std::string text = r.text;
    EXPECT_EQ(LocalizeResources(policy_, text, dir, folder.get(), nullptr),
              r.ok);
    std::string expected = r.expected;
    ReplaceAll(expected, "~", dir);
    EXPECT_EQ(text, expected);
    std::vector<std::string> fetched = Targets();
    fetched.erase(fetched.begin(), fetched.begin() + before);
    EXPECT_EQ(fetched, r.fetched);
  }
}

TEST_F(LocalizerTest, DownloadedFilesHoldTheBodies) {
  const std::string dir = tmp_.Sub("d");
  const DirHandle folder = MakeDirAt(AT_FDCWD, dir);
  std::string text =
      "<img src=\"http://r.example/img.php?id=7\"><img "
      "src=\"http://r.example/a/logo.gif\"><img "
      "src=\"http://other.example/b/logo.gif\">";
  ASSERT_TRUE(LocalizeResources(policy_, text, dir, folder.get(), nullptr));
  EXPECT_EQ(ReadFileOrDie(dir + "/img.php_id=7"), "at /img.php?id=7");
  // The later download of the same name replaces the earlier one.
  EXPECT_EQ(ReadFileOrDie(dir + "/logo.gif"), "at b/logo");
}

TEST_F(LocalizerTest, FetchResourceLeavesThePathAloneWhenTheUrlDoesNotParse) {
  const DirHandle folder = OpenDirAt(AT_FDCWD, tmp_.path());
  std::string local_path = tmp_.path();
  EXPECT_FALSE(
      FetchResource(policy_, "no scheme", folder.get(), local_path, nullptr));
  EXPECT_EQ(local_path, tmp_.path());
  // A failed download still gives the local path.
  EXPECT_FALSE(FetchResource(policy_, "http://r.example/missing.jpg",
                             folder.get(), local_path, nullptr));
  EXPECT_EQ(local_path, tmp_.path() + "/missing.jpg");
}

TEST_F(LocalizerTest, FirstFailureIsTheReasonAndLaterPassesStillRun) {
  struct Row {
    const char* name;
    const char* text;
    std::string err;  // "(kept)" when it must stay unchanged
  } rows[] = {
      {"missing picture, then a relative link in a later pass",
       "<img src=\"http://r.example/missing.jpg\">"
       "<link href=\"http://r.example/s.css\"><a href=\"page.html\">p</a>",
       "http://r.example/missing.jpg: HTTP status 404"},
      {"relative link", "<a href=\"page.html\">p</a>",
       "page.html: not an address (no scheme)"},
      {"everything fetched", "<img src=\"http://r.example/x.jpg\">", "(kept)"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = tmp_.Sub("e" + std::to_string(n++));
    const DirHandle folder = MakeDirAt(AT_FDCWD, dir);
    std::string text = r.text;
    std::string err = "(kept)";
    EXPECT_EQ(LocalizeResources(policy_, text, dir, folder.get(), &err),
              r.err == "(kept)");
    EXPECT_EQ(err, r.err);
  }
  // The later pass ran: the style sheet was fetched after the failure.
  EXPECT_TRUE(Exists(tmp_.Sub("e0/s.css")));
}

}  // namespace
