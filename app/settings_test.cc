#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/saver_app.h"
#include "platform/protect.h"
#include "tests/temp_dir.h"
#include "tests/temp_store.h"

namespace {

// Must be the section that LoadSettings reads. With another name here the values written by the
// tests would go unseen and the loads would give defaults.
constexpr char kSection[] = "Settings";
// The two fixed addresses serve twice: as what a load gives whatever is stored, and as what a save
// writes back.
const std::string kRssUrl = std::string("http://") + kProductHost + "/rss.html";
const std::string kTemplateUrl =
    std::string("http://") + kProductHost + "/rss/rss_news_item.html";

// Changes the working directory for the object's life.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    // Given a null buffer and size 0, glibc allocates one as long as the path needs and leaves it
    // to the caller, so the text is copied into old_ before the free.
    char* old = getcwd(nullptr, 0);
    old_ = old;
    free(old);
    // A fatal ASSERT cannot be used in a constructor. A failed change is recorded as a test
    // failure and the test goes on where it was.
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  // The working directory belongs to the whole process, so a change left behind would reach later
  // tests. As a local of the test body, the object is destroyed before the fixture and its tmp_.
  ~ScopedCwd() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

// Splits at newlines and drops them. A final newline adds no empty element: "a\nb\n" gives two
// lines, so the line counts checked below are header plus entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An application object on a settings store of its own, as TempStoreTest
// gives one, which is also the store.
class SettingsTest : public TempStoreTest {
 protected:
  SettingsTest() {
    app_.app_name = "saver";
    app_.SetRegistryKey(kProductKey);
  }

  // A fresh application object on the same store, as at the next start.
  static void NextStart(CSaverApp& app) {
    app.app_name = "saver";
    app.LoadSettings();
  }

  CSaverApp app_;
};

TEST_F(SettingsTest, NothingStoredGivesEveryDefault) {
  std::filesystem::create_directory(tmp_.Sub("work"));
  ScopedCwd cwd(tmp_.Sub("work"));
  app_.LoadSettings();

  const std::string main = tmp_.Sub("data/Talvenna Screen Saver/saver/Data");
  EXPECT_EQ(app_.settings.m_strMainPath, main);
  EXPECT_EQ(app_.settings.m_strRssUrl, kRssUrl);
  EXPECT_EQ(app_.settings.m_strTemplateUrl, kTemplateUrl);
  EXPECT_FALSE(app_.settings.m_bHttpAuth);
  EXPECT_EQ(app_.settings.m_strHttpUser, "");
  EXPECT_EQ(app_.settings.m_strHttpPassword, "");
  EXPECT_EQ(app_.settings.m_nDownloadPeriod, 7200);
  EXPECT_EQ(app_.settings.m_nShowPeriod, 7);
  EXPECT_TRUE(app_.settings.m_bTemplateFromRss);
  EXPECT_EQ(app_.settings.m_strTitleFont, "Times New Roman");
  EXPECT_EQ(app_.settings.m_nTitleSize, 20);
  EXPECT_EQ(app_.settings.m_strTextFont, "Times New Roman");
  EXPECT_EQ(app_.settings.m_nTextSize, 12);
  EXPECT_EQ(app_.settings.m_nImgHeight, 3);
  EXPECT_EQ(app_.settings.m_nImgWidth, 4);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(app_.folder.m_strDataDirs[i], main + "/" + std::to_string(i));
  EXPECT_EQ(app_.folder.m_nCurDataDir, 0);
  // The start leaves the empty key path in the store, and no values; it
  // makes nothing in the data home and nothing where it was started.
  EXPECT_TRUE(std::filesystem::is_directory(SectionDir()));
  EXPECT_TRUE(std::filesystem::is_empty(SectionDir()));
  EXPECT_FALSE(Exists(tmp_.Sub("data")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.Sub("work")));
}

TEST_F(SettingsTest, DefaultMainPathIsInTheDataHomeWhateverTheWorkingDir) {
  const std::string home = tmp_.Sub("home");
  ScopedEnv home_env("HOME", home.c_str());
  const std::string tail = "/Talvenna Screen Saver/saver/Data";
  struct Row {
    const char* name;
    const char* data_home;  // XDG_DATA_HOME; nullptr: unset
    const char* cwd;
    std::string main_path;
  } rows[] = {
      {"XDG_DATA_HOME", "/srv/share", "/", "/srv/share" + tail},
      {"unset: HOME/.local/share", nullptr, "/tmp",
       home + "/.local/share" + tail},
      {"relative: ignored", "share", "/", home + "/.local/share" + tail},
      {"empty: ignored", "", "/", home + "/.local/share" + tail},
      {"the root: joined unchanged", "/", "/tmp", "/" + tail},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScopedEnv data_env("XDG_DATA_HOME", r.data_home);
    ScopedCwd cwd(r.cwd);
    app_.LoadSettings();
    EXPECT_EQ(app_.settings.m_strMainPath, r.main_path);
    EXPECT_EQ(app_.folder.m_strDataDirs[2], r.main_path + "/2");
  }
  // A renamed copy of the program has a data folder of its own.
  app_.app_name = "copy";
  app_.LoadSettings();
  EXPECT_EQ(app_.settings.m_strMainPath,
            tmp_.Sub("data/Talvenna Screen Saver/copy/Data"));
}

TEST_F(SettingsTest, RelativeOrEmptyStoredMainPathReadsAsTheDefault) {
  // A relative path would live under whatever directory the program was
  // started in, and an empty one would put the data directories at /0, /1
  // and /2.
  std::filesystem::create_directory(tmp_.Sub("work"));
  ScopedCwd cwd(tmp_.Sub("work"));
  const std::string main = tmp_.Sub("data/Talvenna Screen Saver/saver/Data");
  for (const char* stored :
       {"Data", "", "./Data", "../Data", "~/Data", " /srv/talvenna", "Data/"}) {
    SCOPED_TRACE(std::string("stored \"") + stored + "\"");
    app_.WriteProfileString(kSection, "Main path", stored);
    app_.LoadSettings();
    EXPECT_EQ(app_.settings.m_strMainPath, main);
    EXPECT_EQ(app_.folder.m_strDataDirs[1], main + "/1");
    // The store keeps what it holds.
    EXPECT_EQ(app_.GetProfileString(kSection, "Main path", "?"), stored);
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.Sub("work")));
}

TEST_F(SettingsTest, StoredValuesAreTakenAsTheyAre) {
  app_.WriteProfileString(kSection, "Main path", "/srv/talvenna/");
  app_.WriteProfileString(kSection, "HTTP user name", "anna");
  app_.WriteProfileInt(kSection, "Download period", 0);
  app_.WriteProfileInt(kSection, "Show period", -3);
  app_.WriteProfileString(kSection, "Title font", "DejaVu Serif");
  app_.WriteProfileInt(kSection, "Title size", 100000);
  app_.WriteProfileString(kSection, "Text font", "");
  app_.WriteProfileInt(kSection, "Text size", 0);
  app_.WriteProfileInt(kSection, "Img height", 9);
  app_.WriteProfileInt(kSection, "Img width", 16);
  app_.LoadSettings();

  EXPECT_EQ(app_.settings.m_strMainPath, "/srv/talvenna/");
  // The main path is joined unchanged, trailing separator and all.
  EXPECT_EQ(app_.folder.m_strDataDirs[0], "/srv/talvenna//0");
  EXPECT_EQ(app_.folder.m_strDataDirs[1], "/srv/talvenna//1");
  EXPECT_EQ(app_.folder.m_strDataDirs[2], "/srv/talvenna//2");
  EXPECT_EQ(app_.settings.m_strHttpUser, "anna");
  EXPECT_EQ(app_.settings.m_nDownloadPeriod, 0);
  EXPECT_EQ(app_.settings.m_nShowPeriod, -3);
  EXPECT_EQ(app_.settings.m_strTitleFont, "DejaVu Serif");
  EXPECT_EQ(app_.settings.m_nTitleSize, 100000);
  EXPECT_EQ(app_.settings.m_strTextFont, "");
  EXPECT_EQ(app_.settings.m_nTextSize, 0);
  EXPECT_EQ(app_.settings.m_nImgHeight, 9);
  EXPECT_EQ(app_.settings.m_nImgWidth, 16);
}

TEST_F(SettingsTest, OnlyExactlyOneIsTrueAndSavesWriteZeroOrOne) {
  struct Row {
    int32_t stored;
    bool value;
    const char* saved;
  } rows[] = {
      {0, false, "dword:00000000"},
      {1, true, "dword:00000001"},
      {2, false, "dword:00000000"},
      {-1, false, "dword:00000000"},
  };
  for (const Row& r : rows) {
    app_.WriteProfileInt(kSection, "HTTP auth", r.stored);
    app_.WriteProfileInt(kSection, "External template URL", r.stored);
    app_.LoadSettings();
    EXPECT_EQ(app_.settings.m_bHttpAuth, r.value) << r.stored;
    EXPECT_EQ(app_.settings.m_bTemplateFromRss, r.value) << r.stored;
    SaveSettings(app_, app_.settings);
    const std::string text = ReadFileOrDie(ValuesFile());
    EXPECT_NE(text.find(std::string("\nHTTP auth=") + r.saved + "\n"),
              std::string::npos)
        << r.stored << "\n"
        << text;
    EXPECT_NE(
        text.find(std::string("\nExternal template URL=") + r.saved + "\n"),
        std::string::npos)
        << r.stored << "\n"
        << text;
  }
}

TEST_F(SettingsTest, StoredAddressesAreIgnoredAndOverwrittenByTheFixedOnes) {
  app_.WriteProfileString(kSection, "RSS URL", "http://elsewhere.example/f");
  app_.WriteProfileString(kSection, "Temp URL", "http://elsewhere.example/t");
  app_.LoadSettings();
  EXPECT_EQ(app_.settings.m_strRssUrl, kRssUrl);
  EXPECT_EQ(app_.settings.m_strTemplateUrl, kTemplateUrl);
  SaveSettings(app_, app_.settings);
  EXPECT_EQ(app_.GetProfileString(kSection, "RSS URL", ""), kRssUrl);
  EXPECT_EQ(app_.GetProfileString(kSection, "Temp URL", ""), kTemplateUrl);
}

TEST_F(SettingsTest, DataDirectoryOnShowIsTheFirstCompleteSet) {
  // Each entry: a path in the main folder; a trailing "/" makes a folder,
  // a leading "@" a link, to nowhere or, after a "=", to that entry.
  struct Row {
    const char* name;
    std::vector<std::string> entries;
    int32_t on_show;
  } rows[] = {
      {"only 1", {"1/", "1/0.html"}, 1},
      {"1 and 2: the first", {"2/", "2/0.html", "1/", "1/0.html"}, 1},
      {"0 and 2", {"2/", "2/0.html", "0/", "0/3.html"}, 0},
      {"1 still has the feed",
       {"1/", "1/0.html", "1/index.xml", "2/", "2/0.html"},
       2},
      {"1 still has the template",
       {"1/", "1/0.html", "1/temp.html", "2/", "2/0.html"},
       2},
      {"1 without a page",
       {"1/", "1/0/", "1/TempImages/", "2/", "2/0.html"},
       2},
      {"empty 0 before a complete 1", {"0/", "1/", "1/0.html"}, 1},
      {"none complete", {"1/", "1/index.xml", "1/0.html", "2/"}, 0},
      {"near misses",
       {"01/", "01/0.html", "x/", "x/0.html", "1.html", "1.deleting-abcdef/",
        "1.deleting-abcdef/0.html"},
       0},
      {"plain file 2", {"2"}, 0},
      {"link named 1", {"@1"}, 0},
      {"1 a link to a complete set",
       {"x/", "x/0.html", "@1=x", "2/", "2/0.html"},
       2},
      {"empty folder", {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string main = tmp_.Sub(std::string("main ") + r.name);
    std::filesystem::create_directory(main);
    for (const std::string& e : r.entries) {
      if (e.starts_with("@")) {
        const size_t to = e.find('=');
        std::filesystem::create_symlink(to == std::string::npos
                                            ? "/nonexistent"
                                            : main + "/" + e.substr(to + 1),
                                        main + "/" + e.substr(1, to - 1));
      } else if (e.ends_with("/"))
        std::filesystem::create_directory(main + "/" + e);
      else
        WriteFileOrDie(main + "/" + e, "x");
    }
    app_.WriteProfileString(kSection, "Main path", main);
    app_.folder.m_nCurDataDir = 2;
    app_.LoadSettings();
    EXPECT_EQ(app_.folder.m_nCurDataDir, r.on_show);
  }
  // A main path that is itself a link is followed.
  std::filesystem::create_symlink(tmp_.Sub("main only 1"), tmp_.Sub("linked"));
  app_.WriteProfileString(kSection, "Main path", tmp_.Sub("linked"));
  app_.LoadSettings();
  EXPECT_EQ(app_.folder.m_nCurDataDir, 1) << "linked main folder";
  app_.WriteProfileString(kSection, "Main path", tmp_.Sub("missing"));
  app_.folder.m_nCurDataDir = 2;
  app_.LoadSettings();
  EXPECT_EQ(app_.folder.m_nCurDataDir, 0) << "missing main folder";
}

TEST_F(SettingsTest, PlainPasswordIsReadAsItIsAndSavedBackProtected) {
  app_.WriteProfileString(kSection, "HTTP passwd", "plain-secret");
  app_.LoadSettings();
  EXPECT_EQ(app_.settings.m_strHttpPassword, "plain-secret");

  SaveSettings(app_, app_.settings);
  const std::string text = ReadFileOrDie(ValuesFile());
  EXPECT_EQ(text.find("plain-secret"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("\nHTTP passwd=sz:") + kProtectedPrefix),
            std::string::npos)
      << text;

  CSaverApp next;
  NextStart(next);
  EXPECT_EQ(next.settings.m_strHttpPassword, "plain-secret");
}

TEST_F(SettingsTest, PasswordThatCannotBeProtectedKeepsTheStoredOne) {
  app_.LoadSettings();
  app_.settings.m_strHttpPassword = "first";
  SaveSettings(app_, app_.settings);
  const std::string before = app_.GetProfileString(kSection, "HTTP passwd", "");
  const std::string key = tmp_.Sub("config/Talvenna Screen Saver/key");
  std::filesystem::remove(key);
  std::filesystem::create_directory(key);

  app_.settings.m_strHttpPassword = "second";
  app_.settings.m_nShowPeriod = 30;
  // The save fails and says why: the user would otherwise think the new
  // password stored.
  std::string err;
  EXPECT_FALSE(SaveSettings(app_, app_.settings, &err));
  EXPECT_EQ(err, "the password cannot be stored protected: " + key +
                     ": not a regular file");
  EXPECT_EQ(app_.GetProfileString(kSection, "HTTP passwd", ""), before);
  EXPECT_EQ(ReadFileOrDie(ValuesFile()).find("second"), std::string::npos);
  EXPECT_NE(app_.GetProfileInt(kSection, "Show period", 0), 30);
}

TEST_F(SettingsTest, AKeyFileOpenToOthersOpensNoPasswordAndEveryStartSaysWhy) {
  app_.LoadSettings();
  app_.settings.m_strHttpPassword = "s3cret";
  ASSERT_TRUE(SaveSettings(app_, app_.settings));
  const std::string key = tmp_.Sub("config/Talvenna Screen Saver/key");
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  const std::string values = ReadFileOrDie(ValuesFile());

  CSaverApp next;
  testing::internal::CaptureStderr();
  NextStart(next);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(next.settings.m_strHttpPassword, "");
  EXPECT_EQ(said, "saver: the stored HTTP password is not used: " + key +
                      ": open to others (mode 0644, not 0600)\n");
  EXPECT_EQ(said.find("s3cret"), std::string::npos);
  // Reading changed nothing, the key's mode included.
  EXPECT_EQ(ReadFileOrDie(ValuesFile()), values);
  struct stat st;
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Once the user closes it again, the password opens as before, and a
  // start says nothing.
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  CSaverApp mended;
  testing::internal::CaptureStderr();
  NextStart(mended);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mended.settings.m_strHttpPassword, "s3cret");
}

TEST_F(SettingsTest, SaveWritesAllFifteenValuesInOrder) {
  app_.LoadSettings();
  app_.settings.m_strMainPath = "/srv/new";
  app_.settings.m_bHttpAuth = true;
  app_.settings.m_strHttpUser = "anna";
  app_.settings.m_strHttpPassword = "s3cret";
  app_.settings.m_nDownloadPeriod = 3600;
  app_.settings.m_nShowPeriod = 10;
  app_.settings.m_bTemplateFromRss = false;
  app_.settings.m_strTitleFont = "Sans";
  app_.settings.m_nTitleSize = 24;
  app_.settings.m_strTextFont = "Serif";
  app_.settings.m_nTextSize = 11;
  app_.settings.m_nImgHeight = 9;
  app_.settings.m_nImgWidth = 16;
  const std::string data_dir = app_.folder.m_strDataDirs[0];
  SaveSettings(app_, app_.settings);
  EXPECT_EQ(app_.folder.m_strDataDirs[0], data_dir) << "a save derives nothing";

  std::vector<std::string> lines = Lines(ReadFileOrDie(ValuesFile()));
  ASSERT_EQ(lines.size(), 16u);
  const std::string passwd = "HTTP passwd=sz:" + std::string(kProtectedPrefix);
  EXPECT_EQ(lines[6].substr(0, passwd.size()), passwd);
  lines[6] = "(protected)";
  const std::vector<std::string> expected = {
      "[Values]",
      "Main path=sz:/srv/new",
      "RSS URL=sz:" + kRssUrl,
      "Temp URL=sz:" + kTemplateUrl,
      "HTTP auth=dword:00000001",
      "HTTP user name=sz:anna",
      "(protected)",
      "Download period=dword:00000e10",
      "Show period=dword:0000000a",
      "External template URL=dword:00000000",
      "Title font=sz:Sans",
      "Title size=dword:00000018",
      "Text font=sz:Serif",
      "Text size=dword:0000000b",
      "Img height=dword:00000009",
      "Img width=dword:00000010",
  };
  EXPECT_EQ(lines, expected);

  CSaverApp next;
  NextStart(next);
  EXPECT_EQ(next.settings.m_strMainPath, "/srv/new");
  EXPECT_EQ(next.settings.m_strHttpPassword, "s3cret");
  EXPECT_TRUE(next.settings.m_bHttpAuth);
  EXPECT_FALSE(next.settings.m_bTemplateFromRss);
  EXPECT_EQ(next.settings.m_nDownloadPeriod, 3600);
}

TEST_F(SettingsTest, SaveIsOneReplaceOfTheStoreFileKeepingUnknownEntries) {
  app_.LoadSettings();
  ASSERT_TRUE(app_.WriteProfileString(kSection, "Not ours", "kept"));
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, SectionDir().c_str(), IN_MOVED_TO), 0);
  app_.settings.m_strHttpPassword = "pw";
  SaveSettings(app_, app_.settings);
  int replaces = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len > 0 && std::string(event->name) == "values.ini")
        ++replaces;
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(fd);
  EXPECT_EQ(replaces, 1);
  EXPECT_EQ(app_.GetProfileString(kSection, "Not ours", ""), "kept");
  EXPECT_EQ(Lines(ReadFileOrDie(ValuesFile())).size(), 17u);
}

TEST_F(SettingsTest, TextsThatAreNotUtf8AreSavedWithTheirBytes) {
  app_.LoadSettings();
  app_.settings.m_strMainPath = tmp_.Sub("Caf\xe9/Data");
  app_.settings.m_strTitleFont = "Times \xc0#1";
  SaveSettings(app_, app_.settings);
  CSaverApp next;
  NextStart(next);
  EXPECT_EQ(next.settings.m_strMainPath, tmp_.Sub("Caf\xe9/Data"));
  EXPECT_EQ(next.folder.m_strDataDirs[2], tmp_.Sub("Caf\xe9/Data/2"));
  EXPECT_EQ(next.settings.m_strTitleFont, "Times \xc0#1");
}

TEST_F(SettingsTest, ProtectedPasswordThatNoLongerOpensReadsAsNone) {
  app_.LoadSettings();
  app_.settings.m_strHttpPassword = "s3cret";
  SaveSettings(app_, app_.settings);
  const std::string sealed = app_.GetProfileString(kSection, "HTTP passwd", "");
  // The key is lost: the sealed text is no password.
  std::filesystem::remove(tmp_.Sub("config/Talvenna Screen Saver/key"));
  CSaverApp next;
  NextStart(next);
  EXPECT_EQ(next.settings.m_strHttpPassword, "");
  // A save seals the empty password under the new key.
  SaveSettings(next, next.settings);
  const std::string resealed =
      next.GetProfileString(kSection, "HTTP passwd", "");
  EXPECT_NE(resealed, sealed);
  std::string plain = "unchanged";
  EXPECT_TRUE(UnprotectData(resealed, plain));
  EXPECT_EQ(plain, "");
}

}  // namespace
