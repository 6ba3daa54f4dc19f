// The resource localizer against a real HTTP server on loopback, which acts
// as the proxy for every host name used here (resources always come from
// port 80).
#include "updater/localizer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "platform/dir_ops.h"
#include "platform/scoped_fd.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "updater/formats.h"

namespace {

// The localizer as it first was, kept as the measure of the result: it
// rewrites the whole text for every reference, which is plainly right and
// slow.
size_t OracleReplaceAllAround(std::string& text, const std::string& from,
                              const std::string& to, size_t mark) {
  // Splitting at `mark` keeps any occurrence that crosses it from being replaced, and gives the
  // moved position of `mark` for nothing: it is the length of the rewritten head. For `<i
  // src="m:a">` with `mark` 11 (the closing quote), replacing "m:a" by the four bytes "/t/a" makes
  // the head 12 bytes long, and 12 is where the quote now stands.
  std::string head = text.substr(0, mark);
  std::string tail = text.substr(mark);
  ReplaceAll(head, from, to);
  ReplaceAll(tail, from, to);
  text = head + tail;
  return head.size();
}

Failure OracleLocalizeAttribute(const FetchPolicy& policy,
                                const std::string& prefix,
                                const std::string& suffix, std::string& text,
                                SetWriter::Folder& folder) {
  const std::string& dir = folder.path();
  size_t found = text.find(prefix, 1);
  while (found != std::string::npos) {
    const size_t begin = found + prefix.size();
    const size_t end = text.find(suffix, begin);
    if (end == std::string::npos) break;
    const std::string reference = text.substr(begin, end - begin);
    std::string local_path = dir;
    if (Failure fetched = FetchResource(policy, reference, folder, local_path);
        fetched.failed())
      return fetched;
    if (dir.empty())
      return Failure::Other(reference + ": no folder to put it in");
    const size_t moved =
        OracleReplaceAllAround(text, reference, local_path, end);
    found = text.find(prefix, moved);
  }
  return {};
}

class LocalizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_.transfer.connect_timeout_sec = 5;
    policy_.transfer.stall_timeout_sec = 5;
    for (const char* target :
         {"/x.jpg", "/a/logo.gif", "/x", "/x2.jpg", "/img.php?id=7", "/p.html",
          "/s.css", "/q?a=1&amp;b=2", "/"})
      server_.Serve("r.example", target, {.body = std::string("at ") + target});
    server_.Serve("other.example", "/b/logo.gif", {.body = "at b/logo"});
    server_.Serve("r.example", "/missing.jpg", {.status = 404});
  }

  // The whole request log since the fixture was built, oldest first. The host is put in front
  // because one server answers for all names, and the target alone would not show which name was
  // asked for.
  std::vector<std::string> Targets() {
    std::vector<std::string> t;
    for (const TestRequest& r : server_.Requests())
      t.push_back(r.host + r.target);
    return t;
  }

  // The folder `name` of the test's directory, made now.
  SetWriter::Folder Folder(const std::string& name) {
    SetWriter::Folder folder = writer_.MakeFolder(name);
    EXPECT_TRUE(folder.valid());
    return folder;
  }

  TestHttpServer server_;
  ScopedProxyEnv proxy_{server_.ProxyUrl()};
  TempDir tmp_;
  FetchPolicy policy_;
  const ScopedFd tmp_fd_ = OpenDirAt(AT_FDCWD, tmp_.path());
  SetWriter writer_{tmp_fd_.get(), tmp_.path()};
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
      // Rewriting the home rewrites the start of the deeper link too,
      // which then names a local file that is never fetched.
      {"the site's home, then a deeper page of it",
       "<a href=\"http://r.example/\">h</a><a "
       "href=\"http://r.example/news/1.html\">n</a>",
       "<a href=\"~/index.html\">h</a><a "
       "href=\"~/index.htmlnews/1.html\">n</a>",
       true,
       {"r.example/"}},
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
    SetWriter::Folder folder = Folder("f" + std::to_string(n++));
    const std::string& dir = folder.path();
    const size_t before = server_.Requests().size();
    std::string text = r.text;
    EXPECT_EQ(!LocalizeResources(policy_, text, folder).failed(), r.ok);
    std::string expected = r.expected;
    ReplaceAll(expected, "~", dir);
    EXPECT_EQ(text, expected);
    std::vector<std::string> fetched = Targets();
    fetched.erase(fetched.begin(), fetched.begin() + before);
    EXPECT_EQ(fetched, r.fetched);
  }
}

TEST_F(LocalizerTest, DownloadedFilesHoldTheBodies) {
  SetWriter::Folder folder = Folder("d");
  const std::string& dir = folder.path();
  std::string text =
      "<img src=\"http://r.example/img.php?id=7\"><img "
      "src=\"http://r.example/a/logo.gif\"><img "
      "src=\"http://other.example/b/logo.gif\">";
  ASSERT_FALSE(LocalizeResources(policy_, text, folder).failed());
  EXPECT_EQ(ReadFileOrDie(dir + "/img.php_id=7"), "at /img.php?id=7");
  // The later download of the same name replaces the earlier one.
  EXPECT_EQ(ReadFileOrDie(dir + "/logo.gif"), "at b/logo");
}

TEST_F(LocalizerTest, FetchResourceLeavesThePathAloneWhenTheUrlDoesNotParse) {
  SetWriter::Folder folder = writer_.Top();
  std::string local_path = tmp_.path();
  EXPECT_TRUE(FetchResource(policy_, "no scheme", folder, local_path).failed());
  EXPECT_EQ(local_path, tmp_.path());
  // A failed download still gives the local path.
  EXPECT_TRUE(
      FetchResource(policy_, "http://r.example/missing.jpg", folder, local_path)
          .failed());
  EXPECT_EQ(local_path, tmp_.path() + "/missing.jpg");
}

TEST_F(LocalizerTest, FirstFailureIsTheReasonAndLaterPassesStillRun) {
  struct Row {
    const char* name;
    const char* text;
    std::string err;  // "" for none
  } rows[] = {
      {"missing picture, then a relative link in a later pass",
       "<img src=\"http://r.example/missing.jpg\">"
       "<link href=\"http://r.example/s.css\"><a href=\"page.html\">p</a>",
       "http://r.example/missing.jpg: HTTP status 404"},
      {"relative link", "<a href=\"page.html\">p</a>",
       "page.html: not an address (no scheme)"},
      {"everything fetched", "<img src=\"http://r.example/x.jpg\">", ""},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetWriter::Folder folder = Folder("e" + std::to_string(n++));
    std::string text = r.text;
    const Failure failure = LocalizeResources(policy_, text, folder);
    EXPECT_EQ(failure.failed(), !r.err.empty());
    EXPECT_EQ(failure.text, r.err);
  }
  // The later pass ran: the style sheet was fetched after the failure.
  EXPECT_TRUE(Exists(tmp_.Sub("e0/s.css")));
}

// Runs one pass both ways on `text` and expects the same result, text,
// reason and downloads.
void ExpectSameAsOracle(const FetchPolicy& policy, TestHttpServer& server,
                        const std::string& prefix, const std::string& suffix,
                        const std::string& text, SetWriter::Folder& folder) {
  SCOPED_TRACE("prefix [" + prefix + "] suffix [" + suffix + "] text [" + text +
               "]");
  auto run = [&](bool oracle, std::string& out,
                 std::vector<std::string>& fetched) {
    const size_t before = server.RequestCount();
    out = text;
    Failure failure =
        oracle ? OracleLocalizeAttribute(policy, prefix, suffix, out, folder)
               : LocalizeAttribute(policy, prefix, suffix, out, folder);
    for (const TestRequest& r : server.Requests(before))
      fetched.push_back(r.host + r.target);
    return failure;
  };
  std::string want_text, got_text;
  std::vector<std::string> want_fetched, got_fetched;
  const Failure want = run(true, want_text, want_fetched);
  const Failure got = run(false, got_text, got_fetched);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got_text, want_text);
  EXPECT_EQ(got.text, want.text);
  EXPECT_EQ(got_fetched, want_fetched);
}

TEST_F(LocalizerTest, TrickyTextsComeOutAsRewritingTheWholeTextWouldMakeThem) {
  SetWriter::Folder folder = Folder("t");
  const std::string& dir = folder.path();
  const std::string a = "http://r.example/x";  // a prefix of b
  const std::string b = "http://r.example/x2.jpg";
  // Long enough that the text is rewritten in several pieces.
  const std::string filler = "<p>" + std::string(300, '.') + "</p>";
  struct Row {
    const char* name;
    std::string prefix, suffix, text;
  } rows[] = {
      {"a later reference inside an earlier replacement", "src=\"", "\"",
       "<img src=\"mailto:q\"><img src=\"x:mailto:q\"><img src=\"x:" + dir +
           "/q.html\">"},
      {"a reference that is the start of another, both orders", "src=\"", "\"",
       "<i src=\"" + a + "\"><i src=\"" + b + "\"><i src=\"" + b +
           "\"><i src=\"" + a + "\">"},
      {"the reference also outside any attribute and before it", "src=\"", "\"",
       "<p>" + b + " and " + b + "</p><img src=\"" + b + "\">" + b},
      {"overlapping occurrences", "src=\"", "\"",
       "<p>m:aam:aam:a</p><i src=\"m:aa\"><i src=\"m:a\">m:aaa"},
      {"the self-mapping local path", "src=\"", "\"",
       "<i src=\"" + dir + "/x.jpg\"><i src=\"" + dir + "/x?y\">"},
      {"an empty reference", "src=\"", "\"", "<i src=\"m:a\"><i src=\"\">m:a"},
      {"a failure keeps the later references", "src=\"", "\"",
       "<i src=\"m:a\"><i src=\"http://r.example/missing.jpg\">"
       "<i src=\"m:b\">m:b m:a"},
      {"a prefix that is one quote", "\"", "\"", "a\"m:a\"m:b\"m:a\"\""},
      {"an empty prefix", "", "\"", "xm:a\"m:b"},
      {"a suffix of two bytes", "src=\"", "\">",
       "<i src=\"m:a\">m:a\"<i src=\"m:a\"b\"><i src=\"m:a\">"},
      {"an empty suffix", "src=\"", "", "<i src=\"m:a\">"},
      {"several references in a piece behind the search", "src=\"", "\"",
       "<p>m:c m:a m:b m:ab x:m:a</p>" + filler +
           "<i src=\"m:a\"><i src=\"m:b\">" + filler + "<i src=\"m:c\">" +
           filler + "<i src=\"x:" + dir + "/a.html\">"},
      {"several references in a piece ahead of the search", "src=\"", "\"",
       "<i src=\"m:a\"><i src=\"m:b\">" + filler + "<i src=\"m:b\">" +
           "<p>m:c m:a m:b m:ab x:m:a</p>" + filler + "<i src=\"x:" + dir +
           "/a.html\"><i src=\"m:c\">m:c"},
      {"an earlier reference overlapping a later one behind the search",
       "src=\"", "\"",
       "<p>x:a:b</p>" + filler + "<i src=\"a:b\"><i src=\"x:a\">"},
      {"a later reference across two copies of an earlier one", "src=\"", "\"",
       "<p>m:a:m:a</p>" + filler + "<i src=\"m:a\"><i src=\"html:" + dir +
           "/a\">"},
      {"a piece longer than the cut", "src=\"", "\"",
       std::string(600, 'm') + ":z <i src=\"" + std::string(600, 'm') +
           ":z\">" + std::string(300, '\"') + "<i src=\"m:z\">"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectSameAsOracle(policy_, server_, r.prefix, r.suffix, r.text, folder);
  }
}

TEST_F(LocalizerTest, RandomTextsComeOutAsRewritingTheWholeTextWouldMakeThem) {
  SetWriter::Folder folder = Folder("r");
  const std::string& dir = folder.path();
  server_.Serve("s", "/a", {.body = "a"});  // /b answers 404
  // Small pieces that make references meet each other: prefixes of one
  // another, inside another's rewrite, local paths, quotes at odd places;
  // whole attributes, so that passes get far; and long runs, so that texts
  // pass the length at which the localizer cuts them and rewrites are
  // applied late.
  std::vector<std::string> tokens = {"a",
                                     "b",
                                     "m:",
                                     "m:a",
                                     "m:ab",
                                     "b\"",
                                     "\"",
                                     "\"\"",
                                     "src=\"",
                                     "=\"",
                                     "x:",
                                     dir + "/",
                                     dir + "/a.html",
                                     "h://s/a",
                                     "h://s/b",
                                     " ",
                                     std::string(100, '.'),
                                     std::string(100, '.')};
  for (const std::string& ref :
       std::vector<std::string>{"m:a", "m:ab", "m:b", "m:a.b", "x:m:a",
                                "h://s/a", "x:" + dir + "/a.html"})
    for (int copies = 0; copies < 2; ++copies)
      tokens.push_back("src=\"" + ref + "\"");
  const std::vector<std::pair<std::string, std::string>> passes = {
      {"src=\"", "\""},
      {"=\"", "\""},
      {"\"", "\""},
      {"a", "\""},
      {"src=\"", "b\""}};
  std::mt19937 random(20261218);
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += tokens[random() % tokens.size()];
    // Downloads are slow next to the rest: most texts have none.
    if (random() % 8 != 0) ReplaceAll(text, "h://", "x:");
    const auto& pass = passes[random() % passes.size()];
    ExpectSameAsOracle(policy_, server_, pass.first, pass.second, text, folder);
    if (HasFailure()) break;
  }
}

TEST_F(LocalizerTest, CancelStopsAPassAtOnceWithTheReasonCancelled) {
  std::atomic<bool> cancel{true};
  const CycleContext context{.cancel = &cancel};
  policy_.context = &context;
  std::string text = "<img src=\"http://r.example/x.jpg\">";
  SetWriter::Folder folder = writer_.Top();
  Failure failure = LocalizeResources(policy_, text, folder);
  EXPECT_EQ(failure.kind, FailureKind::kCancelled);
  EXPECT_EQ(failure.text, "cancelled");
  EXPECT_TRUE(server_.Requests().empty());

  // A long text with no download in it: the flag is seen between
  // references and while the rewrites are applied.
  cancel = false;
  for (int i = 0; i < 300000; ++i)
    text += "<a href=\"mailto:r" + std::to_string(i) + "@x\">w</a>";
  std::chrono::steady_clock::time_point set_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    set_at = std::chrono::steady_clock::now();
    cancel = true;
  });
  failure = LocalizeResources(policy_, text, folder);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(failure.kind, FailureKind::kCancelled);
  EXPECT_EQ(failure.text, "cancelled");
  EXPECT_LT(ended - set_at, std::chrono::milliseconds(100));
}

}  // namespace
