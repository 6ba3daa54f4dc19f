#include "app/saver_app.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

using Mode = CSaverApp::Mode;

// "-D /s" stays a download because the rest is ignored, while a lone "-" or "/" is too short to
// select a mode. Both cases of S start the saver, but only lower-case c opens the settings.
TEST(ModeOfTest, OnlyTheFirstTwoCharactersCountCaseSensitively) {
  struct Row {
    const char* cmd_line;
    Mode mode;
  } rows[] = {
      {"", Mode::kSettings},
      {"/c", Mode::kSettings},
      {"/c:1234", Mode::kSettings},
      {"/C", Mode::kNone},
      {"/s", Mode::kSaver},
      {"/S", Mode::kSaver},
      {"/s 5678", Mode::kSaver},
      {"/S:42", Mode::kSaver},
      {"/sx", Mode::kSaver},
      {"-D", Mode::kDownloadOnly},
      {"-D /s", Mode::kDownloadOnly},
      {"-Dx", Mode::kDownloadOnly},
      {"-d", Mode::kNone},
      {"-", Mode::kNone},
      {"/p 123", Mode::kNone},
      {"/a", Mode::kNone},
      {"/", Mode::kNone},
      {"x", Mode::kNone},
      {"s", Mode::kNone},
  };
  for (const Row& r : rows)
    EXPECT_EQ(CSaverApp::ModeOf(r.cmd_line), r.mode)
        << "\"" << r.cmd_line << "\"";
}

TEST(ModeOfTest, TheWholeFirstWordSaverIsTheSaverModeToo) {
  const struct {
    const char* cmd_line;
    Mode mode;
  } rows[] = {
      {"--saver", Mode::kSaver}, {"--saver --window-id 0x10", Mode::kSaver},
      {"--saverx", Mode::kNone}, {"--save", Mode::kNone},
      {"--Saver", Mode::kNone},  {"-saver", Mode::kNone},
      {"--", Mode::kNone},       {"/c --saver", Mode::kSettings},
  };
  for (const auto& r : rows)
    EXPECT_EQ(CSaverApp::ModeOf(r.cmd_line), r.mode)
        << "\"" << r.cmd_line << "\"";
}

TEST(PreviewWindowOfTest, TheWindowIdArgumentAfterTheSwitchAndItsNumber) {
  const struct {
    const char* cmd_line;
    unsigned long window;
  } rows[] = {
      {"/s --window-id 0x200E22", 0x200E22},
      {"--saver --window-id 0x200E22", 0x200E22},
      {"/S -window-id 4194315", 4194315},
      {"/s -x --window-id 0x10 --window-id 0x20", 0x10},
      {"/s", 0},
      {"/s 0x200E22", 0},
      {"/s --window-id", 0},
      {"/s --window-id root", 0},
      {"/s --window-id -5", 0},
      {"/s --window-id=0x10", 0},
      {"--window-id 0x10", 0},  // the mode's switch, not the argument
  };
  for (const auto& r : rows)
    EXPECT_EQ(CSaverApp::PreviewWindowOf(r.cmd_line), r.window)
        << "\"" << r.cmd_line << "\"";
  // The argument changes no mode.
  EXPECT_EQ(CSaverApp::ModeOf("/s --window-id 0x200E22"), Mode::kSaver);
  EXPECT_EQ(CSaverApp::ModeOf("/p --window-id 0x200E22"), Mode::kNone);
}

// Sets the command line of `app` as main() does, from the arguments `args`
// after the program's name.
void SetArguments(CSaverApp& app, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("talvenna-saver")};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  app.SetCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineTest, ArgumentsJoinedWithLeadingBlanksAndControlsRemoved) {
  struct Row {
    std::vector<std::string> args;
    const char* cmd_line;
  } rows[] = {
      {{}, ""},
      {{"/s"}, "/s"},
      {{"/p", "123"}, "/p 123"},
      {{"  /s"}, "/s"},
      {{"\t\x01/c:7"}, "/c:7"},
      {{"", "/s"}, "/s"},
      {{"-D", "/s", "x y"}, "-D /s x y"},
  };
  for (const Row& r : rows) {
    CSaverApp app;
    SetArguments(app, r.args);
    EXPECT_EQ(app.cmd_line, r.cmd_line) << "row " << r.cmd_line;
  }
}

TEST(InitInstanceTest, RunsExactlyTheSelectedWindowedMode) {
  // InitInstance loads the settings; keep it away from the user's store
  // and data folder.
  TempDir config;
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  ScopedEnv data_home("XDG_DATA_HOME", config.path().c_str());
  struct Row {
    const char* cmd_line;
    int saver_runs, settings_runs;
    unsigned long preview_window = 0;
  } rows[] = {
      {"", 0, 1},      {"/c", 0, 1},
      {"/c:99", 0, 1}, {"/s", 1, 0},
      {"/S 12", 1, 0}, {"/s --window-id 0x200E22", 1, 0, 0x200E22},
      {"/C", 0, 0},    {"/p 123", 0, 0},
      {"/", 0, 0},     {"-d", 0, 0},
      {"x", 0, 0},
  };
  // A runner that cannot run (no display) makes its mode exit 1, and so
  // does a windowed mode without a runner.
  const struct {
    const char* name;
    bool installed, could_run;
  } runners[] = {{"runners that run", true, true},
                 {"runners without a display", true, false},
                 {"no runners", false, false}};
  for (const auto& k : runners) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string("\"") + r.cmd_line + "\", " + k.name);
      CSaverApp app;
      int saver = 0, settings = 0;
      if (k.installed) {
        app.windowed.run_saver = [&](const std::string&, const SaverSettings& s,
                                     const TransferSetup&, DataFolder& folder,
                                     unsigned long preview_window) {
          EXPECT_EQ(&s, &app.settings);
          EXPECT_EQ(&folder, &app.folder);
          EXPECT_EQ(preview_window, r.preview_window);
          ++saver;
          return k.could_run;
        };
        app.windowed.run_settings = [&](CWinApp&, SaverSettings&) {
          ++settings;
          return k.could_run;
        };
      }
      // The command line as main() hands it over: one argument a word.
      std::vector<std::string> words;
      std::istringstream in(r.cmd_line);
      for (std::string word; in >> word;) words.push_back(word);
      SetArguments(app, words);
      ASSERT_EQ(app.cmd_line, r.cmd_line);
      EXPECT_FALSE(app.InitInstance());
      EXPECT_EQ(saver, k.installed ? r.saver_runs : 0);
      EXPECT_EQ(settings, k.installed ? r.settings_runs : 0);
      const bool windowed = r.saver_runs + r.settings_runs > 0;
      EXPECT_EQ(app.exit_code, windowed && !k.could_run ? 1 : 0);
    }
  }
}

// Only the last dot of the file name counts: "copy.of.saver" loses just ".saver", and the dot in
// the directory "/a.b" cuts nothing.
TEST(AppNameTest, FileNameWithoutDirectoryAndExtension) {
  EXPECT_EQ(AppNameFromPath("/usr/bin/talvenna-saver"), "talvenna-saver");
  EXPECT_EQ(AppNameFromPath("/opt/x/saver.scr"), "saver");
  EXPECT_EQ(AppNameFromPath("/a.b/copy.of.saver"), "copy.of");
  EXPECT_EQ(AppNameFromPath("plain"), "plain");
}

}  // namespace
