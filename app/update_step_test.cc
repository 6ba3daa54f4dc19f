// The update step and the download-only mode of the application object,
// against a real HTTP server on loopback that acts as the proxy for every
// host name used here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/saver_app.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tests/temp_store.h"

namespace {

const char kQuery[] =
    "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
    "&sizetext=12&imgh=3&imgw=4";

// An application object as a start on a fresh store leaves it, with its
// data folder in the temporary directory and short time-outs.
class UpdateStepTest : public TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        app_.WriteProfileString("Settings", "Main path", tmp_.Sub("Data")));
    app_.LoadSettings();
    app_.connect_timeout_sec_ = 5;
    app_.stall_timeout_sec_ = 2;
  }

  // A feed of two items whose template names the pictures' server.
  void ServeWorkedExample() {
    server_.Serve(host_, "/rss.html",
                  {.body = "<template>http://tpl.example/tpl/item.html"
                           "</template><item><title>Granite</title></item>"
                           "<item><title>Basalt</title></item>"});
    server_.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                  {.body = "<h1>{title}</h1>"});
  }

  const std::string host_ = kProductHost;
  TestHttpServer server_;
  ScopedProxyEnv proxy_{server_.ProxyUrl()};
};

// ---- Rotation ------------------------------------------------------------

TEST_F(UpdateStepTest, SuccessfulUpdateSwitchesAndDeletesTheOldSet) {
  ServeWorkedExample();
  app_.m_nCurDataDir = 1;
  ASSERT_TRUE(app_.UpdateContent(app_.m_strDataDirs[1]));
  app_.LoadPageList(app_.m_strDataDirs[1]);
  app_.m_nCurPage = 0;

  app_.RunUpdate();
  EXPECT_EQ(app_.m_nCurDataDir, 2);
  EXPECT_FALSE(Exists(app_.m_strDataDirs[1]));
  // The old set was moved aside and deleted there: nothing is left beside
  // the new one.
  std::vector<std::string> main_folder;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.Sub("Data")))
    main_folder.push_back(e.path().filename().string());
  EXPECT_EQ(main_folder, std::vector<std::string>{"2"});
  EXPECT_TRUE(Exists(app_.m_strDataDirs[2] + "/0.html"));
  EXPECT_EQ(app_.m_astrPages, (std::vector<std::string>{"1.html", "0.html"}));
  EXPECT_EQ(app_.m_nCurPage, -1);
  EXPECT_FALSE(app_.IsUpdating());
  EXPECT_EQ(app_.NextDataDirIndex(), 1);
}

TEST_F(UpdateStepTest, UpdateThatFailsOrLeavesNoPageChangesNothingOnShow) {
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
    server_.Serve(host_, "/rss.html", r.feed);

    app_.RunUpdate();
    EXPECT_EQ(app_.m_nCurDataDir, 0);
    EXPECT_EQ(app_.m_nCurPage, 1);
    EXPECT_EQ(app_.m_astrPages, (std::vector<std::string>{"1.html", "0.html"}));
    EXPECT_TRUE(Exists(app_.m_strDataDirs[0] + "/1.html"));
    // The broken set is not left behind for the next start to pick up.
    EXPECT_FALSE(Exists(app_.m_strDataDirs[1]));
  }
}

// Data directories that are links, to a complete set elsewhere: the one on
// show is never emptied through, and one that is the target fails the
// update and stays as it is; the set behind each link is untouched.
TEST_F(UpdateStepTest, DataDirectoriesThatAreLinksAreNeverEmptiedThrough) {
  ServeWorkedExample();
  const std::string elsewhere = tmp_.Sub("elsewhere");
  ASSERT_TRUE(app_.UpdateContent(elsewhere));
  std::filesystem::create_directories(tmp_.Sub("Data"));
  struct Row {
    const char* name;
    int linked;   // the data directory that is a link
    int on_show;  // the one on show before the update
    int on_show_after;
  } rows[] = {
      {"the set on show", 0, 0, 1},
      {"the target", 1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string& link = app_.m_strDataDirs[r.linked];
    std::filesystem::create_directory_symlink(elsewhere, link);
    app_.m_nCurDataDir = r.on_show;
    app_.RunUpdate();
    EXPECT_EQ(app_.m_nCurDataDir, r.on_show_after);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(IsCompleteSet(elsewhere));
    EXPECT_EQ(ReadFileOrDie(elsewhere + "/0.html"), "<h1>Granite</h1>");
    std::filesystem::remove(link);
    std::filesystem::remove_all(app_.m_strDataDirs[1]);
  }
}

TEST_F(UpdateStepTest, CycleInputIsACopyOfTheSettingsRecord) {
  app_.m_strAppName = "saver";
  app_.m_strHttpUser = "reader";
  app_.m_strHttpPassword = "s3cret";
  for (bool http_auth : {false, true}) {
    SCOPED_TRACE(http_auth ? "HTTP auth on" : "HTTP auth off");
    app_.m_bHttpAuth = http_auth;  // credentials are offered all the same
    const CycleInput in = app_.CycleInputOf();
    EXPECT_EQ(in.rss_url, app_.m_strRssUrl);
    EXPECT_EQ(in.template_url, app_.m_strTemplateUrl);
    EXPECT_TRUE(in.template_from_rss);
    EXPECT_EQ(PresentationQuery(in.presentation), kQuery);
    EXPECT_EQ(in.user_agent, "saver");
    EXPECT_EQ(in.user, "reader");
    EXPECT_EQ(in.password, "s3cret");
    EXPECT_EQ(in.connect_timeout_sec, 5);
    EXPECT_EQ(in.stall_timeout_sec, 2);
    EXPECT_EQ(in.cancel, &app_.cancel_transfers_);
  }
}

TEST_F(UpdateStepTest, ForwardersOfferCredentialsToTheConfiguredHostsOnly) {
  const TestResponse guarded = {
      .body = "x", .basicUser = "reader", .basicPass = "s3cret"};
  server_.Serve(host_, "/rss.html", guarded);
  server_.Serve("img.example", "/p.jpg", guarded);
  app_.m_strAppName = "saver";
  app_.m_strHttpUser = "reader";
  app_.m_strHttpPassword = "s3cret";
  EXPECT_TRUE(app_.DownloadFile(tmp_.Sub("feed"), host_, "/rss.html", 80));
  EXPECT_FALSE(app_.DownloadFile(tmp_.Sub("pic"), "img.example", "/p.jpg", 80));
  for (const TestRequest& r : server_.Requests()) {
    EXPECT_EQ(r.Header("user-agent"), "saver");
    if (r.host == "img.example") {
      EXPECT_EQ(r.Header("authorization"), "");
    }
  }
}

TEST_F(UpdateStepTest, RunCycleWorksOnTheSettingsAsBeginUpdateFoundThem) {
  ServeWorkedExample();
  const int target = app_.BeginUpdate();
  EXPECT_TRUE(app_.IsUpdating());
  app_.m_strRssUrl = "not an address";  // after the snapshot: no effect
  std::string err = "(kept)";
  EXPECT_TRUE(app_.RunCycle(target, &err));
  EXPECT_EQ(err, "(kept)");
  app_.EndUpdate(target, true);
  EXPECT_EQ(app_.m_nCurDataDir, target);
  EXPECT_FALSE(app_.IsUpdating());
}

TEST_F(UpdateStepTest, CancelledUpdateChangesNothingOnShow) {
  ServeWorkedExample();
  ASSERT_TRUE(app_.UpdateContent(app_.m_strDataDirs[0]));
  app_.LoadPageList(app_.m_strDataDirs[0]);
  app_.m_nCurPage = 1;
  const size_t requests = server_.Requests().size();
  app_.cancel_transfers_ = true;
  const int target = app_.BeginUpdate();
  std::string err;
  EXPECT_FALSE(app_.RunCycle(target, &err));
  EXPECT_EQ(err, "cancelled");
  app_.EndUpdate(target, false);
  EXPECT_EQ(server_.Requests().size(), requests);
  EXPECT_EQ(app_.m_nCurDataDir, 0);
  EXPECT_EQ(app_.m_nCurPage, 1);
  EXPECT_TRUE(Exists(app_.m_strDataDirs[0] + "/1.html"));
  EXPECT_FALSE(Exists(app_.m_strDataDirs[target]));
}

// ---- Download-only mode, through the real program -------------------------

// Runs the built program in `cwd` with a settings store in `config` and
// `proxy` as http_proxy; returns its exit status, its standard error in
// `*err` when err is not null.
int RunProgram(const std::string& cwd, const std::string& config,
               const std::string& proxy, const char* arg,
               std::string* err = nullptr) {
  // The program is built beside this test's folder.
  const std::string exe = (std::filesystem::canonical("/proc/self/exe")
                               .parent_path()
                               .parent_path() /
                           "talvenna-saver")
                              .string();
  const std::string err_path = config + ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err_fd =
        open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_fd < 0 || dup2(err_fd, 2) < 0) _exit(127);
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
  if (err) *err = ReadFileOrDie(err_path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UpdateStepTest, DownloadOnlyModeFillsTheNextDataDirectory) {
  const std::string host = kProductHost;
  server_.Serve(host, "/rss.html",
                {.body = "<template>http://" + host +
                         "/rss/rss_news_item.html</template>"
                         "<item><title>A</title></item>"
                         "<item><title>B</title></item>"});
  server_.Serve(host, std::string("/rss/rss_news_item.html") + kQuery,
                {.body = "<b>{title}</b>"});
  // The program has no Main path stored under its own name: its data
  // folder is the default one in the data home, never the directory it was
  // started in.
  const std::string data =
      tmp_.Sub("data/Talvenna Screen Saver/talvenna-saver/Data");
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-D"), 0);
  EXPECT_FALSE(Exists(tmp_.Sub("Data")));
  EXPECT_EQ(ReadFileOrDie(data + "/1/0.html"), "<b>A</b>");
  EXPECT_EQ(ReadFileOrDie(data + "/1/1.html"), "<b>B</b>");
  EXPECT_FALSE(Exists(data + "/1/index.xml"));

  // The next start shows directory 1, so the next run writes into 2. A run
  // that fails says so in its exit status and leaves no broken set there;
  // the set in 1 is untouched.
  server_.Serve(host, "/rss.html", {.status = 503});
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-D"), 1);
  EXPECT_FALSE(Exists(data + "/2"));
  EXPECT_EQ(ReadFileOrDie(data + "/1/0.html"), "<b>A</b>");
  // Lower-case d does nothing at all.
  const size_t requests = server_.Requests().size();
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-d"), 0);
  EXPECT_EQ(server_.Requests().size(), requests);
  EXPECT_FALSE(Exists(data + "/2"));
}

TEST_F(UpdateStepTest, DownloadOnlyModeUsesASavedDataFolderThatIsNotUtf8) {
  ServeWorkedExample();
  // Saved under the program's own name, where it looks at its start.
  app_.m_strAppName = "talvenna-saver";
  app_.m_strMainPath = tmp_.Sub("Caf\xe9");
  app_.SaveSettings();
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-D"), 0);
  EXPECT_EQ(ReadFileOrDie(tmp_.Sub("Caf\xe9/1/0.html")), "<h1>Granite</h1>");
  EXPECT_FALSE(Exists(tmp_.Sub("Data")));
}

TEST_F(UpdateStepTest, DownloadOnlyModeSaysInOneLineWhyItFailed) {
  const std::string host = kProductHost;
  std::string err;
  // Success says nothing.
  server_.Serve(host, "/rss.html",
                {.body = "<template>http://" + host +
                         "/rss/rss_news_item.html</template>"
                         "<item><title>A</title></item>"});
  server_.Serve(host, std::string("/rss/rss_news_item.html") + kQuery,
                {.body = "<b>{title}</b>"});
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(),
                       "-D", &err),
            0);
  EXPECT_EQ(err, "");

  // A proxy on loopback that nothing listens on: the server's own port,
  // once the server has stopped, is the one sure to be closed.
  std::string stopped;
  {
    TestHttpServer gone;
    stopped = gone.ProxyUrl();
  }
  const std::string port = stopped.substr(stopped.rfind(':') + 1);
  struct Row {
    const char* name;
    std::string proxy;
    TestResponse feed;
    std::string line;
  } rows[] = {
      {"proxy stopped",
       stopped,
       {},
       "talvenna-saver -D: http://" + host +
           "/rss.html: connection refused (127.0.0.1 port " + port + ")\n"},
      {"feed missing",
       server_.ProxyUrl(),
       {.status = 503},
       "talvenna-saver -D: http://" + host + "/rss.html: HTTP status 503\n"},
      {"feed without items",
       server_.ProxyUrl(),
       {.body =
            "<template>http://" + host + "/rss/rss_news_item.html</template>"},
       "talvenna-saver -D: http://" + host +
           "/rss.html: no item in the feed\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server_.Serve(host, "/rss.html", r.feed);
    EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), r.proxy, "-D", &err),
              1);
    EXPECT_EQ(err, r.line);
  }
}

}  // namespace
