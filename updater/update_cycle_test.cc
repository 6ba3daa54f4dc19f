// The update cycle and the data-directory rotation against a real HTTP
// server on loopback. The server acts as the HTTP proxy for every host name
// used here, so resources can live on "other servers" on port 80.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/saver_app.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"

namespace {

const char kQuery[] =
    "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
    "&sizetext=12&imgh=3&imgw=4";

const char kFeed[] =
    "<news><template>http://tpl.example/tpl/item.html</template>"
    "<item><pubDate>12 May</pubDate><title>Granite</title>"
    "<description>Red granite.</description>"
    "<img_href>http://img.example/img/granite.jpg</img_href>"
    "<img_alt>Quarry</img_alt></item>"
    "<item><title>Basalt</title><pubDate>13 May</pubDate>"
    "<description>Columns.</description><img_href/><img_alt/></item></news>";

const char kTemplate[] =
    "<html><head><link rel=\"stylesheet\" "
    "href=\"http://css.example/css/main.css\"></head>"
    "<body><h1>{title}</h1><p>{pubDate}</p>{description}</body></html>";

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(e.path().string().substr(dir.size() + 1) +
                    (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("http_proxy", server_.ProxyUrl().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    app_.m_strRssUrl = "http://feed.example/rss.html";
    app_.m_strTemplateUrl = "http://tpl.example/configured.html";
    app_.m_bTemplateFromRss = true;
    app_.m_strTitleFont = app_.m_strTextFont = "Times New Roman";
    app_.m_nTitleSize = 20;
    app_.m_nTextSize = 12;
    app_.m_nImgHeight = 3;
    app_.m_nImgWidth = 4;
    app_.connect_timeout_sec_ = 5;
    app_.stall_timeout_sec_ = 2;
    app_.m_strMainPath = tmp_.Sub("Data");
    for (int i = 0; i < 3; ++i)
      app_.m_strDataDirs[i] = app_.m_strMainPath + "/" + std::to_string(i);
    dir_ = app_.m_strDataDirs[1];
  }
  void TearDown() override { unsetenv("http_proxy"); }

  void ServeWorkedExample(const std::string& feed = kFeed) {
    server_.Serve("feed.example", "/rss.html", {.body = feed});
    server_.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                  {.body = kTemplate});
    server_.Serve("css.example", "/css/main.css", {.body = "h1{color:red}"});
    server_.Serve("img.example", "/img/granite.jpg", {.body = "JPEGDATA"});
  }

  int RequestsFor(const std::string& host, const std::string& target) {
    int n = 0;
    for (const TestRequest& r : server_.Requests())
      if (r.host == host && r.target == target) ++n;
    return n;
  }

  TestHttpServer server_;
  TempDir tmp_;
  CSaverApp app_;
  std::string dir_;
};

TEST_F(UpdateCycleTest, WorkedExampleByteForByte) {
  ServeWorkedExample();
  ASSERT_TRUE(app_.UpdateContent(dir_));

  const std::string head = "<html><head><link rel=\"stylesheet\" href=\"" +
                           dir_ + "/TempImages/main.css\"></head>";
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0.html"),
            head + "<body><h1>Granite</h1><p>12 May</p><img src=\"" + dir_ +
                "/0/granite.jpg\" alt=\"Quarry\" align=\"right\">Red "
                "granite.</body></html>");
  EXPECT_EQ(ReadFileOrDie(dir_ + "/1.html"),
            head + "<body><h1>Basalt</h1><p>13 May</p>Columns.</body></html>");
  EXPECT_EQ(ReadFileOrDie(dir_ + "/TempImages/main.css"), "h1{color:red}");
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0/granite.jpg"), "JPEGDATA");
  EXPECT_EQ(ListTree(dir_), (std::vector<std::string>{
                                "0.html", "0/", "0/granite.jpg", "1.html", "1/",
                                "TempImages/", "TempImages/main.css"}));
  // The template came from the feed's address with the query appended.
  EXPECT_EQ(RequestsFor("tpl.example", std::string("/tpl/item.html") + kQuery),
            1);
  EXPECT_EQ(
      RequestsFor("tpl.example", std::string("/configured.html") + kQuery), 0);
}

TEST_F(UpdateCycleTest, ItemWithoutPictureElementsRepeatsThePreviousPicture) {
  std::string feed = kFeed;
  feed.erase(feed.find("<img_href/><img_alt/>"), 21);
  ServeWorkedExample(feed);
  ASSERT_TRUE(app_.UpdateContent(dir_));
  EXPECT_NE(ReadFileOrDie(dir_ + "/1.html")
                .find("<img src=\"" + dir_ + "/1/granite.jpg\" alt=\"Quarry\""),
            std::string::npos);
  EXPECT_EQ(ReadFileOrDie(dir_ + "/1/granite.jpg"), "JPEGDATA");
  EXPECT_EQ(RequestsFor("img.example", "/img/granite.jpg"), 2);
}

TEST_F(UpdateCycleTest, ConfiguredTemplateWhenTheFeedIsNotAsked) {
  ServeWorkedExample();
  server_.Serve("tpl.example", std::string("/configured.html") + kQuery,
                {.body = "<p>{title}</p>"});
  app_.m_bTemplateFromRss = false;
  ASSERT_TRUE(app_.UpdateContent(dir_));
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0.html"), "<p>Granite</p>");
}

TEST_F(UpdateCycleTest, FailuresAndWhatTheyLeave) {
  struct Row {
    const char* name;
    std::function<void(TestHttpServer&)> breakIt;
    std::vector<std::string> left;  // what the data directory holds after
  } rows[] = {
      {"missing feed",
       [](TestHttpServer& s) {
         s.Serve("feed.example", "/rss.html", {.status = 404});
       },
       {}},
      {"empty template element",
       [](TestHttpServer& s) {
         std::string feed = kFeed;
         feed.replace(feed.find("<template>"),
                      feed.find("</template>") + 11 - feed.find("<template>"),
                      "<template></template>");
         s.Serve("feed.example", "/rss.html", {.body = feed});
       },
       {"index.xml"}},
      {"failing picture",
       [](TestHttpServer& s) {
         s.Serve("img.example", "/img/granite.jpg", {.status = 500});
       },
       {"0.html", "0/", "1.html", "1/", "TempImages/", "TempImages/main.css"}},
      {"stalled template",
       [](TestHttpServer& s) {
         s.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                 {.body = kTemplate, .stallAfter = 10});
       },
       {"index.xml", "temp.html"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ServeWorkedExample();
    r.breakIt(server_);
    EXPECT_FALSE(app_.UpdateContent(dir_));
    EXPECT_EQ(ListTree(dir_), r.left);
  }
}

TEST_F(UpdateCycleTest, RedirectedFeedIsFollowed) {
  ServeWorkedExample();
  server_.Serve("feed.example", "/rss.html",
                {.status = 302, .location = "http://feed.example/moved.xml"});
  server_.Serve("feed.example", "/moved.xml", {.body = kFeed});
  EXPECT_TRUE(app_.UpdateContent(dir_));
  EXPECT_TRUE(Exists(dir_ + "/1.html"));
}

TEST_F(UpdateCycleTest, CredentialsGoOnlyToTheFeedAndTemplateHosts) {
  ServeWorkedExample();
  const TestResponse guarded = {
      .body = "JPEGDATA", .basicUser = "reader", .basicPass = "s3cret"};
  server_.Serve("feed.example", "/rss.html",
                {.body = kFeed, .basicUser = "reader", .basicPass = "s3cret"});
  server_.Serve("img.example", "/img/granite.jpg", guarded);
  app_.m_strHttpUser = "reader";
  app_.m_strHttpPassword = "s3cret";
  app_.m_bHttpAuth = false;                // offered all the same
  EXPECT_FALSE(app_.UpdateContent(dir_));  // the picture stays refused
  EXPECT_TRUE(Exists(dir_ + "/0.html"));
  bool feedGotThem = false;
  for (const TestRequest& r : server_.Requests()) {
    if (r.host == "img.example") {
      EXPECT_EQ(r.Header("authorization"), "") << r.requestLine;
    }
    if (r.host == "feed.example" && !r.Header("authorization").empty())
      feedGotThem = true;
  }
  EXPECT_TRUE(feedGotThem);
}

TEST_F(UpdateCycleTest, PageThatCannotBeWrittenFailsTheCycleWhichGoesOn) {
  // A file-size limit that every download fits under but the first page,
  // forty copies of a long description, does not.
  std::string manyDescriptions;
  for (int i = 0; i < 40; ++i) manyDescriptions += "{description}";
  server_.Serve("feed.example", "/rss.html",
                {.body = "<item><description>" + std::string(100, 'x') +
                         "</description></item>"
                         "<item><description>y</description></item>"});
  server_.Serve("tpl.example", std::string("/configured.html") + kQuery,
                {.body = manyDescriptions});
  app_.m_bTemplateFromRss = false;
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(app_.UpdateContent(dir_) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0.html").size(), 2000u);
  EXPECT_EQ(ReadFileOrDie(dir_ + "/1.html"), std::string(40, 'y'));
  EXPECT_FALSE(Exists(dir_ + "/index.xml"));
  EXPECT_FALSE(Exists(dir_ + "/temp.html"));
}

// ---- Rotation ------------------------------------------------------------

TEST_F(UpdateCycleTest, SuccessfulUpdateSwitchesAndDeletesTheOldSet) {
  ServeWorkedExample();
  app_.m_nCurDataDir = 1;
  ASSERT_TRUE(app_.UpdateContent(app_.m_strDataDirs[1]));
  app_.LoadPageList(app_.m_strDataDirs[1]);
  app_.m_nCurPage = 0;

  app_.RunUpdate();
  EXPECT_EQ(app_.m_nCurDataDir, 2);
  EXPECT_FALSE(Exists(app_.m_strDataDirs[1]));
  EXPECT_TRUE(Exists(app_.m_strDataDirs[2] + "/0.html"));
  EXPECT_EQ(app_.m_astrPages, (std::vector<std::string>{"1.html", "0.html"}));
  EXPECT_EQ(app_.m_nCurPage, -1);
  EXPECT_FALSE(app_.IsUpdating());
  EXPECT_EQ(app_.NextDataDirIndex(), 1);
}

TEST_F(UpdateCycleTest, UpdateThatFailsOrLeavesNoPageChangesNothingOnShow) {
  struct Row {
    const char* name;
    TestResponse feed;
  } rows[] = {
      {"failed", {.status = 404}},
      {"no items",
       {.body = "<template>http://tpl.example/tpl/item.html</template>"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ServeWorkedExample();
    app_.m_nCurDataDir = 0;
    ASSERT_TRUE(app_.UpdateContent(app_.m_strDataDirs[0]));
    app_.LoadPageList(app_.m_strDataDirs[0]);
    app_.m_nCurPage = 1;
    server_.Serve("feed.example", "/rss.html", r.feed);

    app_.RunUpdate();
    EXPECT_EQ(app_.m_nCurDataDir, 0);
    EXPECT_EQ(app_.m_nCurPage, 1);
    EXPECT_EQ(app_.m_astrPages, (std::vector<std::string>{"1.html", "0.html"}));
    EXPECT_TRUE(Exists(app_.m_strDataDirs[0] + "/1.html"));
    // The broken set is not left behind for the next start to pick up.
    EXPECT_FALSE(Exists(app_.m_strDataDirs[1]));
  }
}

// ---- Download-only mode, through the real program -------------------------

int RunProgram(const std::string& cwd, const std::string& config,
               const std::string& proxy, const char* arg) {
  // The program is built beside this test's folder.
  const std::string exe = (std::filesystem::canonical("/proc/self/exe")
                               .parent_path()
                               .parent_path() /
                           "talvenna-saver")
                              .string();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) {
      perror("chdir");
      _exit(127);
    }
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("http_proxy", proxy.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), arg, static_cast<char*>(nullptr));
    perror(exe.c_str());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UpdateCycleTest, DownloadOnlyModeFillsTheNextDataDirectory) {
  const std::string host = kProductHost;
  server_.Serve(host, "/rss.html",
                {.body = "<template>http://" + host +
                         "/rss/rss_news_item.html</template>"
                         "<item><title>A</title></item>"
                         "<item><title>B</title></item>"});
  server_.Serve(host, std::string("/rss/rss_news_item.html") + kQuery,
                {.body = "<b>{title}</b>"});
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-D"), 0);
  EXPECT_EQ(ReadFileOrDie(tmp_.Sub("Data/1/0.html")), "<b>A</b>");
  EXPECT_EQ(ReadFileOrDie(tmp_.Sub("Data/1/1.html")), "<b>B</b>");
  EXPECT_FALSE(Exists(tmp_.Sub("Data/1/index.xml")));

  // The next start shows directory 1, so the next run writes into 2. A run
  // that fails says so in its exit status and leaves no broken set there;
  // the set in 1 is untouched.
  server_.Serve(host, "/rss.html", {.status = 503});
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-D"), 1);
  EXPECT_FALSE(Exists(tmp_.Sub("Data/2")));
  EXPECT_EQ(ReadFileOrDie(tmp_.Sub("Data/1/0.html")), "<b>A</b>");
  // Lower-case d does nothing at all.
  const size_t requests = server_.Requests().size();
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-d"), 0);
  EXPECT_EQ(server_.Requests().size(), requests);
  EXPECT_FALSE(Exists(tmp_.Sub("Data/2")));
}

}  // namespace
