#include "app/windowed_modes.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/saver_app.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The built program, beside this test's folder.
fs::path BuiltProgram() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path() /
         "talvenna-saver";
}

// Starts `exe arg` with its standard error into `err_path`; returns its
// process id.
pid_t Start(const fs::path& exe, const char* arg, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = exe.string(), argument = arg;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid`; its exit status, or -1 when a signal ended it.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A copy of the program in a folder of its own, with a home, a settings
// store, a data home (where -D keeps its default data folder and its update
// lock) and an HTTP proxy of its own, so that what lies beside it is up to
// the test and no run of it meets another's.
class WindowedModesTest : public ::testing::Test {
 protected:
  WindowedModesTest()
      : home_("HOME", tmp_.Sub("home").c_str()),
        config_("XDG_CONFIG_HOME", tmp_.Sub("config").c_str()),
        data_("XDG_DATA_HOME", tmp_.Sub("data").c_str()),
        proxy_("http_proxy", server_.ProxyUrl().c_str()) {
    fs::create_directory(bin_);
    fs::copy_file(BuiltProgram(), exe_);
  }

  // Runs the copy with `arg`; returns its exit status and its standard
  // error in `*err`.
  int Run(const char* arg, std::string* err) {
    const int status = Wait(Start(exe_, arg, tmp_.Sub("stderr")));
    *err = ReadFileOrDie(tmp_.Sub("stderr"));
    return status;
  }

  TempDir tmp_;
  TestHttpServer server_;
  ScopedEnv home_, config_, data_, proxy_;
  const fs::path bin_ = tmp_.Sub("bin");
  const fs::path exe_ = bin_ / "talvenna-saver";
  const fs::path module_ = bin_ / kWindowedModule;
};

TEST_F(WindowedModesTest, AWindowedModeWithoutAWorkingModuleFailsInOneLine) {
  Dl_info curl;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&curl_easy_init), &curl), 0);
  const std::string prefix = "talvenna-saver: cannot load the windowed modes: ";
  WriteFileOrDie(tmp_.Sub("text"), "not a library\n");
  struct Row {
    const char* name;
    // The file put beside the program as its module, or none.
    std::string copy_of;
    std::string reason;
  } rows[] = {
      {"no module", "",
       "no talvenna-windows.so in " + bin_.string() + " or " +
           tmp_.Sub("lib/talvenna-saver")},
      {"not a library", tmp_.Sub("text"), module_.string() + ": "},
      {"a library without the entry point", curl.dli_fname,
       module_.string() + ": undefined symbol: TalvennaInstallWindowedModes"},
  };
  for (const Row& r : rows) {
    fs::remove(module_);
    if (!r.copy_of.empty()) fs::copy_file(r.copy_of, module_);
    for (const char* mode : {"/s", "/c", ""}) {
      SCOPED_TRACE(std::string(r.name) + ", mode \"" + mode + "\"");
      std::string err;
      EXPECT_EQ(Run(mode, &err), 1);
      ASSERT_FALSE(err.empty());
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      EXPECT_EQ(err.rfind(prefix + r.reason, 0), 0u) << err;
    }
  }
}

TEST_F(WindowedModesTest, TheWindowlessModesNeverLoadTheModule) {
  WriteFileOrDie(module_, "not a library\n");
  server_.Serve(kProductHost, "/rss.html", {.status = 503});
  std::string err;
  EXPECT_EQ(Run("-D", &err), 1);
  EXPECT_EQ(err, std::string("talvenna-saver -D: http://") + kProductHost +
                     "/rss.html: HTTP status 503\n");
  EXPECT_EQ(Run("/p 123", &err), 0);
  EXPECT_EQ(err, "");
}

// While the real program's -D waits on a stalled feed, the windowed
// module lies beside it, yet neither it nor GTK nor WebKit is mapped.
TEST_F(WindowedModesTest, DownloadOnlyMapsNeitherTheModuleNorGtkNorWebKit) {
  ASSERT_TRUE(Exists(BuiltProgram().parent_path() / kWindowedModule));
  server_.Serve(kProductHost, "/rss.html", {.body = "<item>", .stall_after = 0});
  const pid_t pid = Start(BuiltProgram(), "-D", tmp_.Sub("stderr"));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.Requests().empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string maps =
      ReadFileOrDie("/proc/" + std::to_string(pid) + "/maps");
  kill(pid, SIGKILL);
  Wait(pid);
  ASSERT_FALSE(server_.Requests().empty()) << "-D sent no request";
  EXPECT_NE(maps.find("libcurl"), std::string::npos) << maps;
  for (const char* library :
       {kWindowedModule, "libgtk-3", "libgdk-3", "libwebkit2gtk", "libX11"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

}  // namespace
