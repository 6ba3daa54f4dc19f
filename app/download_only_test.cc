// The download-only mode, through the real program, against a real HTTP
// server on loopback that acts as the proxy for every host name used here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "core/data_folder.h"
#include "core/settings.h"
#include "core/update_lock.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"
#include "tests/temp_store.h"

namespace {

const char kQuery[] =
    "?fontitle=Times%20New%20Roman&sizetitle=20&fonttext=Times%20New%20Roman"
    "&sizetext=12&imgh=3&imgw=4";

// ---- Download-only mode, through the real program -------------------------

// The program, built beside this test's folder.
std::string Program() {
  return (std::filesystem::canonical("/proc/self/exe")
              .parent_path()
              .parent_path() /
          "talvenna-saver")
      .string();
}

// In a child: goes to `cwd`, sets the store and the proxy and runs the
// program with `arg`; never returns.
[[noreturn]] void ExecProgram(const std::string& cwd, const std::string& config,
                              const std::string& proxy, const char* arg) {
  if (chdir(cwd.c_str()) != 0) {
    perror("chdir");
    _exit(127);
  }
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("http_proxy", proxy.c_str(), 1);
  const std::string exe = Program();
  execl(exe.c_str(), exe.c_str(), arg, static_cast<char*>(nullptr));
  perror(exe.c_str());
  _exit(127);
}

int ExitStatusOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the built program in `cwd` with a settings store in `config` and
// `proxy` as http_proxy; returns its exit status, its standard error in
// `*err` and its standard output in `*out` when they are not null.
int RunProgram(const std::string& cwd, const std::string& config,
               const std::string& proxy, const char* arg,
               std::string* err = nullptr, std::string* out = nullptr) {
  const std::string err_path = config + ".stderr";
  const std::string out_path = config + ".stdout";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err_fd =
        open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int out_fd =
        open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_fd < 0 || dup2(err_fd, 2) < 0) _exit(127);
    if (out_fd < 0 || dup2(out_fd, 1) < 0) _exit(127);
    ExecProgram(cwd, config, proxy, arg);
  }
  const int status = ExitStatusOf(pid);
  if (err) *err = ReadFileOrDie(err_path);
  if (out) *out = ReadFileOrDie(out_path);
  return status;
}

// What RunProgramOnTerminal gives where no pseudo-terminal can be had (a
// build chroot without /dev/pts).
constexpr int kNoTerminal = -2;

// Runs the program as RunProgram does, with a pseudo-terminal as its
// standard input, output and error, and returns its exit status and in
// `*terminal` everything it wrote there.
int RunProgramOnTerminal(const std::string& cwd, const std::string& config,
                         const std::string& proxy, const char* arg,
                         std::string* terminal) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) ExecProgram(cwd, config, proxy, arg);
  if (pid < 0) return kNoTerminal;
  terminal->clear();
  char buffer[4096];
  // The reads end in EIO once the program has closed the terminal.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
    terminal->append(buffer, static_cast<size_t>(n));
  close(master);
  return ExitStatusOf(pid);
}

// A store of its own for the program, and the test server as its proxy.
class DownloadOnlyTest : public TempStoreTest {
 protected:
  void SetUp() override { NextStart(); }

  void ServeWorkedExample() { ServeTwoItemSite(server_, kProductHost, kQuery); }

  TestHttpServer server_;
};

TEST_F(DownloadOnlyTest, DownloadOnlyModeFillsTheNextDataDirectory) {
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

TEST_F(DownloadOnlyTest, DownloadOnlyModeUsesASavedDataFolderThatIsNotUtf8) {
  ServeWorkedExample();
  // Saved under the program's own name, where it looks at its start.
  store_.app_name = "talvenna-saver";
  settings_.m_strMainPath = tmp_.Sub("Caf\xe9");
  SaveSettings(store_, settings_);
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-D"), 0);
  EXPECT_EQ(ReadFileOrDie(tmp_.Sub("Caf\xe9/1/0.html")), "<h1>Granite</h1>");
  EXPECT_FALSE(Exists(tmp_.Sub("Data")));
}

TEST_F(DownloadOnlyTest, RelativeOrEmptyMainPathFillsTheDefaultDataFolder) {
  ServeWorkedExample();
  ScopedEnv home("HOME", tmp_.Sub("home").c_str());
  ScopedEnv cache("XDG_CACHE_HOME", tmp_.Sub("cache").c_str());
  store_.app_name = "talvenna-saver";
  const std::string data =
      tmp_.Sub("data/Talvenna Screen Saver/talvenna-saver/Data");
  for (const char* stored : {"Data", ""}) {
    SCOPED_TRACE(std::string("stored \"") + stored + "\"");
    std::filesystem::remove_all(data);
    const std::string cwd = tmp_.Sub("work");
    std::filesystem::create_directory(cwd);
    settings_.m_strMainPath = stored;
    SaveSettings(store_, settings_);
    std::string err;
    EXPECT_EQ(
        RunProgram(cwd, tmp_.Sub("config"), server_.ProxyUrl(), "-D", &err), 0)
        << err;
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
    EXPECT_EQ(ReadFileOrDie(data + "/1/0.html"), "<h1>Granite</h1>");
  }
}

TEST_F(DownloadOnlyTest, DownloadOnlyModeSaysInOneLineWhyItFailed) {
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

// Repeated timed runs alternate between 1 and 2, each emptying the older
// set, and the set the last one built is what the next start shows.
TEST_F(DownloadOnlyTest, EachRunReplacesTheOlderSetAndTheNewestIsShown) {
  ServeTwoItemSite(server_, kProductHost, kQuery);
  const std::string data =
      tmp_.Sub("data/Talvenna Screen Saver/talvenna-saver/Data");
  const int targets[] = {1, 2, 1, 2};
  for (int target : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(
        RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-D"),
        0);
    EXPECT_EQ(ReadFileOrDie(data + "/" + std::to_string(target) + "/0.html"),
              "<h1>Granite</h1>");
    EXPECT_EQ(DataFolder(data).m_nCurDataDir, target);
    // The other set is still there, never emptied by a run that shows it.
    if (target != targets[0]) {
      EXPECT_TRUE(Exists(data + "/" + std::to_string(3 - target) + "/0.html"));
    }
  }
}

// While a saver holds the update lock, -D changes nothing and says so with
// its own status.
TEST_F(DownloadOnlyTest, WhileAnUpdateRunsItChangesNothingAndExitsTempFail) {
  ServeTwoItemSite(server_, kProductHost, kQuery);
  const std::string data =
      tmp_.Sub("data/Talvenna Screen Saver/talvenna-saver/Data");
  UpdateLock saver;
  ASSERT_TRUE(saver.TryTake(data));
  std::string err;
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(),
                       "-D", &err),
            75);
  EXPECT_EQ(err, "talvenna-saver -D: " + data +
                     ": an update is running; nothing was changed, try "
                     "again later\n");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(Exists(data + "/1"));
  EXPECT_FALSE(Exists(tmp_.Sub("state"))) << "no update ended: no record";
  // Once the saver is gone, -D runs.
  saver = UpdateLock();
  EXPECT_EQ(
      RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(), "-D"), 0);
  EXPECT_TRUE(Exists(data + "/1/0.html"));
}

// A data folder set to the home: a failed run (no network) keeps the
// user's own 1/photo.jpg and 2/, and says which file stopped it.
TEST_F(DownloadOnlyTest, AFailedRunKeepsTheUsersOwnFilesInTheDataFolder) {
  store_.app_name = "talvenna-saver";
  const std::string home = tmp_.Sub("home");
  std::filesystem::create_directories(home + "/1");
  std::filesystem::create_directories(home + "/2/notes");
  WriteFileOrDie(home + "/1/photo.jpg", "mine");
  WriteFileOrDie(home + "/2/notes/a.txt", "mine too");
  settings_.m_strMainPath = home;
  SaveSettings(store_, settings_);
  std::string stopped;
  {
    TestHttpServer gone;
    stopped = gone.ProxyUrl();
  }
  for (const char* dir : {"1", "2"}) {
    SCOPED_TRACE(dir);
    std::string err;
    EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), stopped, "-D", &err),
              1);
    EXPECT_EQ(err, "talvenna-saver -D: " + home +
                       "/1: holds photo.jpg, which "
                       "the saver did not make\n");
    EXPECT_EQ(ReadFileOrDie(home + "/1/photo.jpg"), "mine");
    EXPECT_EQ(ReadFileOrDie(home + "/2/notes/a.txt"), "mine too");
  }
  // With 1 emptied by its user, the next run goes there and fails offline,
  // leaving 2 as it is.
  std::filesystem::remove(home + "/1/photo.jpg");
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), stopped, "-D"), 1);
  EXPECT_EQ(ReadFileOrDie(home + "/2/notes/a.txt"), "mine too");
}

// A lock that cannot be had for any reason but another holder's is a
// failure with its reason (exit 1), not a busy folder (75); a data folder
// that is not the user's own, or that others may write, is never updated.
TEST_F(DownloadOnlyTest, AFolderThatCannotBeLockedOrIsNotTheUsersOwnFails) {
  ServeWorkedExample();
  store_.app_name = "talvenna-saver";
  WriteFileOrDie(tmp_.Sub("a file"), "x");
  struct Row {
    const char* name;
    std::string main_path;
    mode_t mode;  // 0: made by the run
    bool as_nobody;
    std::string reason;
  } rows[] = {
      {"a file", tmp_.Sub("a file"), 0, false,
       tmp_.Sub("a file") + ": cannot be made: Not a directory"},
      {"under a file", tmp_.Sub("a file/Data"), 0, false,
       tmp_.Sub("a file/Data") + ": cannot be made: Not a directory"},
      {"group-writable", tmp_.Sub("shared"), 0775, false,
       tmp_.Sub("shared") + ": writable by others (mode 0775)"},
      {"another user's", tmp_.Sub("theirs"), 0755, true,
       tmp_.Sub("theirs") + ": owned by another user (uid 65534)"},
      {"read-only", tmp_.Sub("read-only"), 0555, false,
       tmp_.Sub("read-only") +
           "/update.lock: cannot be opened: Permission denied"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Only root may chown, and root writes into a read-only folder all the
    // same.
    const bool root = geteuid() == 0;
    if ((r.as_nobody && !root) || (r.mode == 0555 && root)) {
      std::cout << "skipped: " << r.name << "\n";
      continue;
    }
    if (r.mode != 0) {
      std::filesystem::create_directory(r.main_path);
      ASSERT_EQ(chmod(r.main_path.c_str(), r.mode), 0);
      if (r.as_nobody) {
        ASSERT_EQ(chown(r.main_path.c_str(), 65534, 65534), 0);
      }
    }
    settings_.m_strMainPath = r.main_path;
    SaveSettings(store_, settings_);
    std::string err;
    EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(),
                         "-D", &err),
              1);
    EXPECT_EQ(err, "talvenna-saver -D: " + r.reason + "\n");
    EXPECT_FALSE(Exists(r.main_path + "/1"));
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// A run on a site that has not changed since the last asks for everything
// again, with the validators of the cache; every answer is a 304, the set
// built is the set on show, and the run keeps that one and exits 0.
TEST_F(DownloadOnlyTest, ARunOnAnUnchangedSiteKeepsTheSetOnShow) {
  ScopedEnv cache("XDG_CACHE_HOME", tmp_.Sub("cache").c_str());
  const std::string host = kProductHost;
  auto serve = [&](const std::string& title_tag) {
    server_.Serve(host, "/rss.html",
                  {.body = "<template>http://" + host +
                           "/rss/rss_news_item.html</template>"
                           "<item><title>A</title></item>",
                   .headers = {{"ETag", "\"feed\""}}});
    server_.Serve(host, std::string("/rss/rss_news_item.html") + kQuery,
                  {.body = "<" + title_tag + ">{title}</" + title_tag + ">",
                   .headers = {{"ETag", "\"" + title_tag + "\""}}});
  };
  serve("b");
  const std::string data =
      tmp_.Sub("data/Talvenna Screen Saver/talvenna-saver/Data");
  auto run = [&] {
    std::string err;
    EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(),
                         "-D", &err),
              0);
    EXPECT_EQ(err, "");
  };
  run();
  ASSERT_EQ(ReadFileOrDie(data + "/1/0.html"), "<b>A</b>");
  struct stat st;
  ASSERT_EQ(
      stat(tmp_.Sub("cache/Talvenna Screen Saver/talvenna-saver").c_str(), &st),
      0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const size_t before = server_.Requests().size();
  run();
  const std::vector<TestRequest> asked = server_.Requests();
  ASSERT_EQ(asked.size(), before + 2);
  EXPECT_EQ(asked[before].Header("if-none-match"), "\"feed\"");
  EXPECT_EQ(asked[before + 1].Header("if-none-match"), "\"b\"");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1", "update.lock"}));
  EXPECT_EQ(ReadFileOrDie(data + "/1/0.html"), "<b>A</b>");

  // Once the template changes, the next run builds and keeps a new set.
  serve("i");
  run();
  EXPECT_EQ(ReadFileOrDie(data + "/2/0.html"), "<i>A</i>");
  EXPECT_EQ(DataFolder(data).m_nCurDataDir, 2);
}

// Offline, a failed run leaves one line and --status names the reason;
// with the site back, --status shows the new set. --status only reads.
TEST_F(DownloadOnlyTest,
       StatusTellsTheLastUpdateAndTheSetOnShowAndWritesNothing) {
  const std::string data =
      tmp_.Sub("data/Talvenna Screen Saver/talvenna-saver/Data");
  const auto listing = [this] {
    std::vector<std::string> entries;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(tmp_.path()))
      if (!e.path().string().ends_with(".stdout") &&
          !e.path().string().ends_with(".stderr"))
        entries.push_back(e.path().string());
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  std::string err, out;
  // Nothing yet: it says so in words, and exits 0.
  const std::vector<std::string> before = listing();
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(),
                       "--status", &err, &out),
            0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "Data folder: " + data +
                     "\nSet on show: none: no complete set yet\n"
                     "Last update: none recorded\nNext update: unknown\n");
  EXPECT_FALSE(Exists(tmp_.Sub("state")));
  EXPECT_FALSE(Exists(data));

  // Offline: the proxy refuses.
  std::string stopped;
  {
    TestHttpServer gone;
    stopped = gone.ProxyUrl();
  }
  const std::string reason = std::string("http://") + kProductHost +
                             "/rss.html: connection refused (127.0.0.1 port " +
                             stopped.substr(stopped.rfind(':') + 1) + ")";
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), stopped, "-D", &err),
            1);
  EXPECT_EQ(err, "talvenna-saver -D: " + reason + "\n") << "one line";
  const std::vector<std::string> failed = listing();
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), stopped, "--status",
                       &err, &out),
            0);
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("\nSet on show: none: no complete set yet\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nLast update: failed at "), std::string::npos) << out;
  EXPECT_NE(out.find(": " + reason + "\nNext update: unknown\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(listing(), failed) << "--status writes nothing";

  // The site is back.
  ServeWorkedExample();
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(),
                       "-D", &err),
            0);
  EXPECT_EQ(err, "") << "no terminal: nothing on success";
  const size_t requests = server_.Requests().size();
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(),
                       "--status", &err, &out),
            0);
  EXPECT_EQ(server_.Requests().size(), requests) << "no download";
  EXPECT_NE(out.find("\nSet on show: " + data + "/1, 2 pages, completed "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nLast update: ok at "), std::string::npos) << out;
  EXPECT_EQ(out.find("connection refused"), std::string::npos) << out;

  // A damaged record reads as none.
  WriteFileOrDie(
      tmp_.Sub("state/Talvenna Screen Saver/talvenna-saver/Status/values.ini"),
      "\x01 not a key file");
  EXPECT_EQ(RunProgram(tmp_.path(), tmp_.Sub("config"), server_.ProxyUrl(),
                       "--status", &err, &out),
            0);
  EXPECT_NE(out.find("\nLast update: none recorded\n"), std::string::npos)
      << out;
}

// On a terminal -D shows how far it has come on one line, rewritten in
// place, and takes it away before the failure line or the end.
TEST_F(DownloadOnlyTest, OnATerminalDownloadShowsItsProgressOnOneLine) {
  // Two pictures that each take a while, so that the line is drawn more
  // than once.
  server_.Serve(kProductHost, "/rss.html",
                {.body = "<template>http://tpl.example/tpl/item.html"
                         "</template><item><title>Granite</title></item>"
                         "<item><title>Basalt</title></item>"});
  server_.Serve("tpl.example", std::string("/tpl/item.html") + kQuery,
                {.body = "<img src=\"http://pics.example/a.jpg\">"
                         "<img src=\"http://pics.example/b.jpg\">"
                         "<h1>{title}</h1>"});
  for (const char* picture : {"/a.jpg", "/b.jpg"})
    server_.Serve("pics.example", picture,
                  {.body = std::string(1500, 'p'), .delay_sec = 0.3});
  std::string terminal;
  const int status = RunProgramOnTerminal(tmp_.path(), tmp_.Sub("config"),
                                          server_.ProxyUrl(), "-D", &terminal);
  if (status == kNoTerminal) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(terminal.find('\n'), std::string::npos) << "one line: " << terminal;
  EXPECT_EQ(terminal.rfind("\rtalvenna-saver -D: 1 document, 0 pictures, ", 0),
            0u)
      << terminal;
  // Rewritten in place as the pictures come, a few times a second at most.
  EXPECT_NE(terminal.find("\rtalvenna-saver -D: 2 documents, 2 pictures, "),
            std::string::npos)
      << terminal;
  EXPECT_NE(terminal.find(" kB\x1b[K"), std::string::npos) << terminal;
  EXPECT_TRUE(terminal.ends_with("\r\x1b[K")) << "cleared: " << terminal;

  // A failure: the line goes, then the failure line comes alone.
  std::string stopped;
  {
    TestHttpServer gone;
    stopped = gone.ProxyUrl();
  }
  EXPECT_EQ(RunProgramOnTerminal(tmp_.path(), tmp_.Sub("config"), stopped, "-D",
                                 &terminal),
            1);
  EXPECT_EQ(terminal.rfind("\rtalvenna-saver -D: 1 document, 0 pictures", 0),
            0u)
      << terminal;
  const size_t cleared = terminal.find("\r\x1b[Ktalvenna-saver -D: http://");
  EXPECT_NE(cleared, std::string::npos) << terminal;
  EXPECT_TRUE(terminal.ends_with("\r\n")) << terminal;
}

}  // namespace
