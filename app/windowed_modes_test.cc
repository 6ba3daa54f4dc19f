#include "app/windowed_modes.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

// Starts `exe arg` with its standard error into `err_path`, and its
// standard output into `out_path` unless that is empty; returns its process
// id.
pid_t Start(const fs::path& exe, std::vector<std::string> args,
            const std::string& err_path, const std::string& out_path = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  if (!out_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = exe.string();
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid`; its exit status, or -1 when a signal ended it.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The uid of no one on a test machine, for files of another user.
constexpr uid_t kOtherUid = 65534;

// True when the test may give a file to another user (as root); else
// notes the row `name` in `*not_run`, which the test then names in its
// skip.
bool MayChown(const char* name, std::string* not_run) {
  if (geteuid() == 0) return true;
  *not_run += std::string(" \"") + name + "\"";
  return false;
}

// The environment of a session without a display, for the object's life.
struct ScopedNoDisplay {
  ScopedEnv x11{"DISPLAY", nullptr};
  ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
  ScopedEnv backend{"GDK_BACKEND", nullptr};
};

// A copy of the program in a folder of its own (mode 0755 whatever the
// umask), with a home, a settings store, a data home (where -D keeps its
// default data folder and its update lock), a cache and an HTTP proxy of
// its own, so that what lies beside it is up to the test and no run of it
// meets another's.
class WindowedModesTest : public ::testing::Test {
 protected:
  WindowedModesTest()
      : home_("HOME", tmp_.Sub("home").c_str()),
        config_("XDG_CONFIG_HOME", tmp_.Sub("config").c_str()),
        data_("XDG_DATA_HOME", tmp_.Sub("data").c_str()),
        cache_("XDG_CACHE_HOME", tmp_.Sub("cache").c_str()),
        state_("XDG_STATE_HOME", tmp_.Sub("state").c_str()),
        proxy_("http_proxy", server_.ProxyUrl().c_str()) {
    fs::create_directory(bin_);
    fs::permissions(bin_, fs::perms(0755));
    fs::copy_file(BuiltProgram(), exe_);
  }

  // Puts a copy of the built module beside the copy of the program, mode
  // 0755.
  void CopyModule() {
    fs::remove(module_);
    fs::copy_file(BuiltProgram().parent_path() / kWindowedModule, module_);
    fs::permissions(module_, fs::perms(0755));
  }

  // Runs the copy with `arg`; returns its exit status, its standard error
  // in `*err` and, when `out` is not null, its standard output in `*out`.
  int Run(const char* arg, std::string* err, std::string* out = nullptr) {
    return Run(std::vector<std::string>{arg}, err, out);
  }
  int Run(const std::vector<std::string>& args, std::string* err,
          std::string* out = nullptr) {
    const int status = Wait(
        Start(exe_, args, tmp_.Sub("stderr"), out ? tmp_.Sub("stdout") : ""));
    *err = ReadFileOrDie(tmp_.Sub("stderr"));
    if (out) *out = ReadFileOrDie(tmp_.Sub("stdout"));
    return status;
  }

  TempDir tmp_;
  TestHttpServer server_;
  ScopedEnv home_, config_, data_, cache_, state_, proxy_;
  const fs::path bin_ = tmp_.Sub("bin");
  const fs::path exe_ = bin_ / "talvenna-saver";
  const fs::path module_ = bin_ / kWindowedModule;
};

// The windowed modes and the watch, each without a working module of its
// own beside the program, fail in one line that says why.
TEST_F(WindowedModesTest, AWindowedModeWithoutAWorkingModuleFailsInOneLine) {
  const struct {
    const char* file;
    const char* entry;
    std::string prefix;
    std::vector<const char*> modes;
  } modules[] = {
      {kWindowedModule,
       "TalvennaInstallWindowedModes",
       "talvenna-saver: cannot load the windowed modes: ",
       {"/s", "/c", ""}},
      {kWatchModule,
       "TalvennaRunWatch",
       "talvenna-saver: cannot load the watch: ",
       {"--watch"}},
  };
  // A copy of the program finds a module installed for the prefix that
  // the build is configured for.
  for (const auto& m : modules) {
    if (Exists(std::string(TALVENNA_INSTALLED_MODULE_DIR) + "/" + m.file))
      GTEST_SKIP() << "a module is installed in " TALVENNA_INSTALLED_MODULE_DIR;
  }
  const ScopedNoDisplay no_display;
  Dl_info curl;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&curl_easy_init), &curl), 0);
  WriteFileOrDie(tmp_.Sub("text"), "not a library\n");
  for (const auto& m : modules) {
    const std::string module = (bin_ / m.file).string();
    struct Row {
      const char* name;
      // The file put beside the program as its module, or none.
      std::string copy_of;
      std::string reason;
    } rows[] = {
        {"no module", "",
         std::string("no ") + m.file + " in " + bin_.string() + ", " +
             (bin_ / TALVENNA_MODULE_DIR).lexically_normal().string() + " or " +
             TALVENNA_INSTALLED_MODULE_DIR},
        {"not a library", tmp_.Sub("text"), module + ": "},
        {"a library without the entry point", curl.dli_fname,
         module + ": undefined symbol: " + m.entry},
    };
    for (const Row& r : rows) {
      fs::remove(module);
      if (!r.copy_of.empty()) fs::copy_file(r.copy_of, module);
      for (const char* mode : m.modes) {
        SCOPED_TRACE(std::string(r.name) + ", mode \"" + mode + "\"");
        std::string err;
        EXPECT_EQ(Run(mode, &err), 1);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_EQ(err.rfind(m.prefix + r.reason, 0), 0u) << err;
      }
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

// --help, --version and --status answer on standard output and exit 0,
// with a broken module beside the program and no display, where a
// windowed mode would fail; a longer or shorter word selects no mode, as
// it always did.
TEST_F(WindowedModesTest, HelpAndVersionAnswerWithoutTheModule) {
  WriteFileOrDie(module_, "not a library\n");
  const ScopedNoDisplay no_display;
  std::string err, out;
  EXPECT_EQ(Run("--version", &err, &out), 0);
  EXPECT_EQ(out, "talvenna-saver " TALVENNA_VERSION "\n");
  EXPECT_EQ(err, "");

  EXPECT_EQ(Run("--help", &err, &out), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out.rfind("Usage: talvenna-saver ", 0), 0u) << out;
  for (const char* mode :
       {"/s", "/S", "/c", "-D", "--watch", "--status", "--help", "--version"})
    EXPECT_NE(out.find("\n  " + std::string(mode) + " "), std::string::npos)
        << "no line for " << mode << " in:\n"
        << out;

  // --status reads the data folder and the record, and nothing else.
  EXPECT_EQ(Run("--status", &err, &out), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out.rfind("Data folder: ", 0), 0u) << out;
  EXPECT_NE(out.find("\nLast update: none recorded\n"), std::string::npos)
      << out;

  for (const char* other : {"--helpx", "--versio", "--statu", "--"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(Run(other, &err, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
  }
}

// A watch time that is not a number of minutes, or more arguments, print
// the usage and exit 2 before the module is looked at; --watch further on
// the command line is no watch and selects no mode.
TEST_F(WindowedModesTest, WatchWithNonsenseMinutesPrintsTheUsageAndExitsTwo) {
  WriteFileOrDie((bin_ / kWatchModule).string(), "not a library\n");
  const ScopedNoDisplay no_display;
  const std::vector<std::vector<std::string>> kNonsense = {
      {"--watch", "0"},     {"--watch", "five"}, {"--watch", "-1"},
      {"--watch", "1441"},  {"--watch", "2m"},   {"--watch", ""},
      {"--watch", "2", "3"}};
  for (const auto& args : kNonsense) {
    SCOPED_TRACE(args[1]);
    std::string err, out;
    EXPECT_EQ(Run(args, &err, &out), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("Usage: talvenna-saver --watch [MINUTES]\n", 0), 0u)
        << err;
  }
  std::string err;
  EXPECT_EQ(Run(std::vector<std::string>{"/p", "--watch"}, &err), 0);
  EXPECT_EQ(err, "");
}

// While the real program's -D waits on a stalled feed, the windowed
// module and the watch's lie beside it, yet neither of them nor GTK nor
// WebKit nor a display library is mapped.
TEST_F(WindowedModesTest, DownloadOnlyMapsNeitherTheModuleNorGtkNorWebKit) {
  for (const char* module : {kWindowedModule, kWatchModule})
    ASSERT_TRUE(Exists(BuiltProgram().parent_path() / module)) << module;
  server_.Serve(kProductHost, "/rss.html",
                {.body = "<item>", .stall_after = 0});
  const pid_t pid = Start(BuiltProgram(), {"-D"}, tmp_.Sub("stderr"));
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
       {kWindowedModule, kWatchModule, "libgtk-3", "libgdk-3", "libwebkit2gtk",
        "libX11", "libwayland"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

TEST(WindowedModuleFoldersTest, BesideThenRelativeThenTheInstalledFolder) {
  const std::string rel = "../lib/talvenna-saver";
  const std::string usr_local = "/usr/local/lib/talvenna-saver";
  struct Row {
    const char* name;
    std::string exe, relative, installed;
    std::vector<std::string> folders;
  } rows[] = {
      {"installed where it was built for: the two install folders are one",
       "/usr/local/bin/talvenna-saver",
       rel,
       usr_local,
       {"/usr/local/bin", usr_local}},
      {"a renamed copy in another folder also looks in the installed one",
       "/home/anna/bin/my-saver",
       rel,
       usr_local,
       {"/home/anna/bin", "/home/anna/lib/talvenna-saver", usr_local}},
      {"a multiarch library folder",
       "/usr/bin/talvenna-saver",
       "../lib/x86_64-linux-gnu/talvenna-saver",
       "/usr/lib/x86_64-linux-gnu/talvenna-saver",
       {"/usr/bin", "/usr/lib/x86_64-linux-gnu/talvenna-saver"}},
      {"a prefix moved whole",
       "/opt/moved/bin/talvenna-saver",
       rel,
       usr_local,
       {"/opt/moved/bin", "/opt/moved/lib/talvenna-saver", usr_local}},
      {"a trailing separator and dot segments",
       "/opt/t/bin/talvenna-saver",
       "./../lib/talvenna-saver/",
       "/opt/t/lib/./talvenna-saver/",
       {"/opt/t/bin", "/opt/t/lib/talvenna-saver"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(WindowedModuleFolders(r.exe, r.relative, r.installed), r.folders);
  }
  // The program's own: the installed folder is absolute, fixed when the
  // build was configured, and comes last for a copy anywhere else.
  const std::vector<std::string> folders =
      WindowedModuleFolders("/home/anna/bin/my-saver", TALVENNA_MODULE_DIR,
                            TALVENNA_INSTALLED_MODULE_DIR);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[2], TALVENNA_INSTALLED_MODULE_DIR);
  EXPECT_EQ(folders[2].front(), '/');
}

// Three folders standing for beside the program, the relative install
// folder (never made) and the absolute one.
class OpenWindowedModuleTest : public ::testing::Test {
 protected:
  // Makes the folders anew, empty, mode 0755 whatever the umask.
  void Reset() {
    for (const std::string& dir : {beside_, installed_}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
      fs::permissions(dir, fs::perms(0755));
    }
  }

  // A plain file of mode 0644 as the module in `dir`; returns its path.
  static std::string PutModule(const std::string& dir) {
    const std::string module = dir + "/" + kWindowedModule;
    WriteFileOrDie(module, "module");
    fs::permissions(module, fs::perms(0644));
    return module;
  }

  ScopedFd Open(std::string* path, std::string* err) {
    return OpenModule(kWindowedModule, {beside_, relative_, installed_}, path,
                      err);
  }

  TempDir tmp_;
  const std::string beside_ = tmp_.Sub("bin");
  const std::string relative_ = tmp_.Sub("lib");
  const std::string installed_ = tmp_.Sub("installed");
};

TEST_F(OpenWindowedModuleTest, TheFirstFolderThatHoldsTheModuleGivesIt) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string found;
  } rows[] = {
      {"only in the installed folder, as a renamed copy elsewhere finds it",
       [&] { PutModule(installed_); }, installed_},
      {"beside the program comes first",
       [&] {
         PutModule(beside_);
         PutModule(installed_);
       },
       beside_},
      {"a shared folder without a module is passed over",
       [&] {
         fs::permissions(beside_, fs::perms(01777));
         PutModule(installed_);
       },
       installed_},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset();
    r.setup();
    std::string path, err;
    const ScopedFd fd = Open(&path, &err);
    ASSERT_TRUE(fd.valid()) << err;
    EXPECT_EQ(path, r.found + "/" + kWindowedModule);
    // The descriptor is the module's file, and closed on exec.
    struct stat opened, named;
    ASSERT_EQ(fstat(fd.get(), &opened), 0);
    ASSERT_EQ(stat(path.c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  }

  Reset();
  std::string path = "unchanged", err;
  EXPECT_FALSE(Open(&path, &err).valid());
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(err, "no talvenna-windows.so in " + beside_ + ", " + relative_ +
                     " or " + installed_);
}

TEST_F(OpenWindowedModuleTest, AModuleThatAnotherUserCouldHavePutIsRefused) {
  const std::string module = beside_ + "/" + kWindowedModule;
  struct Row {
    const char* name;
    bool needs_root;  // to give a file to another user
    std::function<void()> setup;
    std::string err;
  } rows[] = {
      {"module writable by its group", false,
       [&] { fs::permissions(PutModule(beside_), fs::perms(0664)); },
       module + ": writable by group or others (mode 0664)"},
      {"module writable by others", false,
       [&] { fs::permissions(PutModule(beside_), fs::perms(0646)); },
       module + ": writable by group or others (mode 0646)"},
      {"folder writable by its group", false,
       [&] {
         PutModule(beside_);
         fs::permissions(beside_, fs::perms(0775));
       },
       beside_ + ": writable by group or others (mode 0775)"},
      {"a shared folder like /tmp", false,
       [&] {
         PutModule(beside_);
         fs::permissions(beside_, fs::perms(01777));
       },
       beside_ + ": writable by group or others (mode 1777)"},
      {"module owned by another user", true,
       [&] { ASSERT_EQ(chown(PutModule(beside_).c_str(), kOtherUid, -1), 0); },
       module + ": owned by another user (uid 65534)"},
      {"folder owned by another user", true,
       [&] {
         PutModule(beside_);
         ASSERT_EQ(chown(beside_.c_str(), kOtherUid, -1), 0);
       },
       beside_ + ": owned by another user (uid 65534)"},
      {"a link to a good module", false,
       [&] { fs::create_symlink(PutModule(installed_), module); },
       module + ": is a link"},
      {"a folder of the module's name", false,
       [&] { fs::create_directory(module); }, module + ": not a regular file"},
      {"a FIFO, refused without waiting for a writer", false,
       [&] { ASSERT_EQ(mkfifo(module.c_str(), 0644), 0); },
       module + ": not a regular file"},
  };
  std::string not_run;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_root && !MayChown(r.name, &not_run)) continue;
    Reset();
    r.setup();
    // A good module further down the list does not stand in for it.
    if (!Exists(installed_ + "/" + kWindowedModule)) PutModule(installed_);
    std::string path = "unchanged", err;
    EXPECT_FALSE(Open(&path, &err).valid());
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(err, r.err);
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run without root:" << not_run;
}

TEST_F(WindowedModesTest, WithoutADisplayTheWindowedModesExitOneInOneLine) {
  const ScopedNoDisplay no_display;
  CopyModule();
  for (const char* mode : {"/s", "/S", "/c", ""}) {
    SCOPED_TRACE(std::string("mode \"") + mode + "\"");
    std::string err;
    EXPECT_EQ(Run(mode, &err), 1);
    EXPECT_EQ(err, "talvenna-saver: cannot open the display\n");
  }
}

// The program itself, run with a module planted beside it that another
// user could have put there: no window opens, the one line says why and
// the mode exits 1. (Without a display, so that a module wrongly loaded
// ends at once too.)
TEST_F(WindowedModesTest, APlantedModuleIsNotLoadedAndTheModeFails) {
  const ScopedNoDisplay no_display;
  const std::string prefix = "talvenna-saver: cannot load the windowed modes: ";
  struct Row {
    const char* name;
    bool needs_root;
    std::function<void()> plant;
    std::string reason;
  } rows[] = {
      {"module writable by everyone", false,
       [&] { fs::permissions(module_, fs::perms(0666)); },
       module_.string() + ": writable by group or others (mode 0666)"},
      {"the program in a shared folder", false,
       [&] { fs::permissions(bin_, fs::perms(01777)); },
       bin_.string() + ": writable by group or others (mode 1777)"},
      {"module owned by another user", true,
       [&] { ASSERT_EQ(chown(module_.c_str(), kOtherUid, -1), 0); },
       module_.string() + ": owned by another user (uid 65534)"},
  };
  std::string not_run;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_root && !MayChown(r.name, &not_run)) continue;
    fs::permissions(bin_, fs::perms(0755));
    CopyModule();
    r.plant();
    for (const char* mode : {"/s", "/c"}) {
      SCOPED_TRACE(mode);
      std::string err;
      EXPECT_EQ(Run(mode, &err), 1);
      EXPECT_EQ(err, prefix + r.reason + "\n");
    }
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run without root:" << not_run;
}

}  // namespace
