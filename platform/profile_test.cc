#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win_app.h"
#include "tests/temp_dir.h"

namespace {

constexpr char kSection[] = "Settings";

class TestApp : public CWinApp {
 public:
  TestApp() {
    app_name = "saver";
    SetRegistryKey("Talvenna Screen Saver");
  }
  bool InitInstance() override { return false; }
};

// Uses lstat, so a symbolic link would show its own mode. The mask drops the file type but keeps
// the set-id and sticky bits, so an unexpected one of those fails a comparison with 0700 or 0600
// too.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The final line break does not produce an extra empty line: "[Values]\nValue=sz:\n" gives two
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sorted because directory iteration has no defined order. Names starting with a dot are listed as
// well, so a leftover temporary file would show up.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Root reads and searches every directory whatever its mode; taking the
// two capabilities out of the effective set for the object's life lets a
// test run as root meet permission bits like any user.
class WithoutFileOverride {
 public:
  // Version 3 of the capability interface takes two data elements of 32 bits each, and pid 0 in
  // the header means the calling thread.
  WithoutFileOverride() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32, so they sit in the first element. Only the
    // effective set is reduced: the permitted set still holds them, which is what lets the
    // destructor raise them again. For an ordinary user the bits are already clear and nothing
    // changes.
    reduced[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutFileOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
};

class ProfileTest : public ::testing::Test {
 protected:
  std::string ProductDir() const { return tmp_.Sub("Talvenna Screen Saver"); }
  std::string SectionDir() const { return ProductDir() + "/saver/Settings"; }
  std::string ValuesFile() const { return SectionDir() + "/values.ini"; }
  // Puts raw bytes in place without going through the store, so a test can plant text that the app
  // would never write, such as a damaged line or a repeated name.
  void WriteValues(const std::string& bytes) {
    std::filesystem::create_directories(SectionDir());
    WriteFileOrDie(ValuesFile(), bytes);
  }

  // Declaration order matters: config_ takes its value from tmp_, so tmp_ must be constructed
  // first. Destruction runs in reverse, so config_ goes before the directory it names.
  TempDir tmp_;
  ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.path().c_str()};
  TestApp app_;
};

// Negative values are stored as their unsigned 32-bit pattern: -1 becomes ffffffff and is cast
// back on reading. The default of 42 is not among the rows, so a failed read cannot pass for a
// success.
TEST_F(ProfileTest, IntegersRoundTripAsEightHexDigits) {
  struct Row {
    int32_t value;
    const char* stored;
  } rows[] = {
      {0, "dword:00000000"},         {28, "dword:0000001c"},
      {7200, "dword:00001c20"},      {-1, "dword:ffffffff"},
      {INT32_MIN, "dword:80000000"}, {INT32_MAX, "dword:7fffffff"},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(app_.WriteProfileInt(kSection, "Value", r.value)) << r.stored;
    EXPECT_EQ(app_.GetProfileInt(kSection, "Value", 42), r.value) << r.stored;
    // Comparing the whole file also proves that writing the same name again replaces its entry
    // instead of adding a second one.
    EXPECT_EQ(ReadFileOrDie(ValuesFile()),
              std::string("[Values]\nValue=") + r.stored + "\n");
  }
}

// The rows hold what the key-file syntax could mangle. Blanks at the start survive because the tag
// stands before them, and line breaks are escaped, so a text cannot spill into another entry.
TEST_F(ProfileTest, TextsRoundTripOnOneLineEach) {
  const char* rows[] = {
      "",
      "plain",
      "  blanks at both ends  ",
      "line1\nline2\r\nline3",
      "tab\there\t",
      "back\\slash \\n not a break",
      "Русский текст",
      "#;=[] sz: dword:00000001",
  };
  for (const char* text : rows) {
    ASSERT_TRUE(app_.WriteProfileString(kSection, "Value", text)) << text;
    EXPECT_EQ(app_.GetProfileString(kSection, "Value", "default"), text);
    std::vector<std::string> lines = Lines(ReadFileOrDie(ValuesFile()));
    // One line is the group header and the other the entry; a raw line break in the text would
    // make more.
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[1].rfind("Value=sz:", 0), 0u) << text;
  }
  EXPECT_EQ(ReadFileOrDie(ValuesFile()),
            "[Values]\nValue=sz:#;=[] sz: dword:00000001\n");
}

TEST_F(ProfileTest, WriteMakesPrivateDirectoriesAndAPrivateFile) {
  // Whatever the umask.
  const ScopedUmask permissive(0);
  ASSERT_TRUE(app_.WriteProfileString(kSection, "Main path", "/srv/data"));
  ASSERT_TRUE(app_.WriteProfileInt(kSection, "Show period", 7));
  EXPECT_EQ(ReadFileOrDie(ValuesFile()),
            "[Values]\nMain path=sz:/srv/data\nShow period=dword:00000007\n");
  for (const std::string& dir :
       {ProductDir(), ProductDir() + "/saver", SectionDir()})
    EXPECT_EQ(ModeOf(dir), 0700u) << dir;
  EXPECT_EQ(ModeOf(ValuesFile()), 0600u);
  // The file is replaced whole; no temporary file stays behind.
  EXPECT_EQ(Listing(SectionDir()), std::vector<std::string>{"values.ini"});

  // A looser mode set from outside does not survive the next write, because the file is replaced
  // by a new one created with 0600 rather than rewritten in place.
  chmod(ValuesFile().c_str(), 0644);
  ASSERT_TRUE(app_.WriteProfileInt(kSection, "Show period", 8));
  EXPECT_EQ(ModeOf(ValuesFile()), 0600u);
}

// Reads open the section in the same way as writes, which creates missing directories; a missing
// values file is then simply reported as no value.
TEST_F(ProfileTest, ReadCreatesTheKeyDirectoriesButNoValues) {
  EXPECT_EQ(app_.GetProfileInt(kSection, "Show period", 7), 7);
  EXPECT_EQ(app_.GetProfileString(kSection, "Main path", "/d"), "/d");
  EXPECT_EQ(ModeOf(SectionDir()), 0700u);
  EXPECT_TRUE(Listing(SectionDir()).empty());
}

TEST_F(ProfileTest, NamesCompareWithoutRegardToCase) {
  // To GKeyFile, "x" and "X" are two separate keys; the store folds them together by comparing
  // names without ASCII case and taking the last match.
  WriteValues(
      "[Values]\nmain PATH=sz:/a\nSHOW PERIOD=dword:00000009\n"
      "x=sz:first\nX=sz:last\n");
  EXPECT_EQ(app_.GetProfileString(kSection, "Main path", ""), "/a");
  EXPECT_EQ(app_.GetProfileInt(kSection, "show period", 0), 9);
  // Of two entries for one name, the later one counts.
  EXPECT_EQ(app_.GetProfileString(kSection, "x", ""), "last");

  ASSERT_TRUE(app_.WriteProfileString(kSection, "Main path", "/b"));
  ASSERT_TRUE(app_.WriteProfileString(kSection, "X", "new"));
  EXPECT_EQ(app_.GetProfileString(kSection, "MAIN PATH", ""), "/b");
  EXPECT_EQ(app_.GetProfileString(kSection, "x", ""), "new");
  // A write removes every stored spelling and then adds the entry under the caller's spelling, so
  // rewritten names move to the end while the untouched one keeps its place and case.
  EXPECT_EQ(ReadFileOrDie(ValuesFile()),
            "[Values]\nSHOW PERIOD=dword:00000009\nMain path=sz:/b\n"
            "X=sz:new\n");
}

TEST_F(ProfileTest, WritingOneValueKeepsTheRestOfTheFile) {
  WriteValues(
      "# kept by hand\n[Values]\nMain path=sz:/a\n# about the period\n"
      "Show period=dword:00000009\n\n[Other]\nkey=text\n");
  ASSERT_TRUE(app_.WriteProfileInt(kSection, "Text size", 12));
  EXPECT_EQ(app_.GetProfileString(kSection, "Main path", ""), "/a");
  EXPECT_EQ(app_.GetProfileInt(kSection, "Show period", 0), 9);
  EXPECT_EQ(app_.GetProfileInt(kSection, "Text size", 0), 12);
  const std::string text = ReadFileOrDie(ValuesFile());
  EXPECT_NE(text.find("# kept by hand\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# about the period\nShow period"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[Other]\nkey=text\n"), std::string::npos) << text;
}

TEST_F(ProfileTest, DamagedFilesAndValuesReadAsDefaultsAndStayUntouched) {
  struct Row {
    const char* name;
    std::string file;
    int32_t as_int;
    const char* as_text;
  } rows[] = {
      {"integer", "[Values]\nV=dword:0000001c\n", 28, "default"},
      {"text", "[Values]\nV=sz:28\n", 42, "28"},
      {"upper-case digits", "[Values]\nV=dword:0000001C\n", 28, "default"},
      {"leading zeros", "[Values]\nV=dword:000000001\n", 1, "default"},
      {"damaged line", "[Values]\nV=dword:00000001\nnot a pair\n", 42,
       "default"},
      {"truncated in a name", "[Values]\nV=sz:x\nMain pa", 42, "default"},
      {"truncated in the group", "[Val", 42, "default"},
      {"no group", "V=dword:00000001\n", 42, "default"},
      {"other group", "[Other]\nV=dword:00000001\n", 42, "default"},
      {"empty file", "", 42, "default"},
      {"binary", std::string("\0\x01\x02\xff", 4), 42, "default"},
      {"more than 32 bits", "[Values]\nV=dword:100000000\n", 42, "default"},
      {"no digits", "[Values]\nV=dword:\n", 42, "default"},
      {"not hex", "[Values]\nV=dword:0000001g\n", 42, "default"},
      {"signed", "[Values]\nV=dword:-1\n", 42, "default"},
      {"blank inside", "[Values]\nV=dword: 1\n", 42, "default"},
      {"trailing blank", "[Values]\nV=dword:1 \n", 42, "default"},
      {"unknown type", "[Values]\nV=hex:01\n", 42, "default"},
      {"no type", "[Values]\nV=12\n", 42, "default"},
      {"upper-case type", "[Values]\nV=SZ:x\n", 42, "default"},
      {"text not UTF-8", "[Values]\nV=sz:\xff\xfe\n", 42, "default"},
  };
  for (const Row& r : rows) {
    WriteValues(r.file);
    EXPECT_EQ(app_.GetProfileInt(kSection, "V", 42), r.as_int) << r.name;
    EXPECT_EQ(app_.GetProfileString(kSection, "V", "default"), r.as_text)
        << r.name;
    EXPECT_EQ(ReadFileOrDie(ValuesFile()), r.file) << r.name;
    EXPECT_EQ(Listing(SectionDir()), std::vector<std::string>{"values.ini"})
        << r.name;
  }
}

TEST_F(ProfileTest, WriteOverADamagedFileKeepsItsTextAside) {
  const std::string damaged = "[Values]\nMain path=sz:/a\nnot a pair\n";
  WriteValues(damaged);
  ASSERT_TRUE(app_.WriteProfileInt(kSection, "Show period", 9));
  EXPECT_EQ(ReadFileOrDie(ValuesFile()),
            "[Values]\nShow period=dword:00000009\n");
  EXPECT_EQ(ReadFileOrDie(ValuesFile() + ".damaged"), damaged);
  // The text set aside is for the user only: the store does not read it back, so the old entry is
  // gone from the app's view.
  EXPECT_EQ(app_.GetProfileString(kSection, "Main path", "default"), "default");
}

TEST_F(ProfileTest, StoreThatCannotBeReadGivesDefaultsAndRefusesWrites) {
  struct Row {
    const char* name;
    std::function<void()> spoil;
  } rows[] = {
      {"section directory without permissions",
       [this] { chmod(SectionDir().c_str(), 0); }},
      {"values file without permissions",
       [this] { chmod(ValuesFile().c_str(), 0); }},
      {"values file is a directory",
       [this] {
         std::filesystem::remove(ValuesFile());
         std::filesystem::create_directory(ValuesFile());
       }},
      {"section is a plain file",
       [this] {
         std::filesystem::remove_all(SectionDir());
         WriteFileOrDie(SectionDir(), "[Values]\nV=dword:00000001\n");
       }},
      {"product key is a plain file",
       [this] {
         std::filesystem::remove_all(ProductDir());
         WriteFileOrDie(ProductDir(), "x");
       }},
  };
  for (const Row& r : rows) {
    std::filesystem::remove_all(ProductDir());
    ASSERT_TRUE(app_.WriteProfileInt(kSection, "V", 1)) << r.name;
    r.spoil();
    {
      WithoutFileOverride as_any_user;
      EXPECT_EQ(app_.GetProfileInt(kSection, "V", 42), 42) << r.name;
      EXPECT_EQ(app_.GetProfileString(kSection, "V", "d"), "d") << r.name;
      EXPECT_FALSE(app_.WriteProfileInt(kSection, "V", 2)) << r.name;
      // The reason names the file or folder that failed and how.
      std::string err;
      EXPECT_FALSE(app_.WriteProfileValues(kSection, {{"V", 2}}, &err))
          << r.name;
      EXPECT_NE(err.find(tmp_.path()), std::string::npos)
          << r.name << ": " << err;
      EXPECT_EQ(err.find('\n'), std::string::npos) << r.name << ": " << err;
    }
    chmod(SectionDir().c_str(), 0700);
    chmod(ValuesFile().c_str(), 0600);
  }
}

TEST_F(ProfileTest, ConfigHomeIsLookedUpAtEveryCall) {
  const std::string home = tmp_.Sub("home");
  ScopedEnv home_env("HOME", home.c_str());
  ASSERT_TRUE(app_.WriteProfileInt(kSection, "V", 1));

  const std::string other = tmp_.Sub("other");
  struct Row {
    const char* name;
    const char* config;
    std::string file;
  } rows[] = {
      {"XDG_CONFIG_HOME", other.c_str(), other},
      {"unset: HOME/.config", nullptr, home + "/.config"},
      {"relative: ignored", "relative", home + "/.config"},
      {"empty: ignored", "", home + "/.config"},
  };
  for (const Row& r : rows) {
    ScopedEnv config_env("XDG_CONFIG_HOME", r.config);
    std::filesystem::remove_all(r.file);
    EXPECT_EQ(app_.GetProfileInt(kSection, "V", 42), 42) << r.name;
    ASSERT_TRUE(app_.WriteProfileInt(kSection, "V", 2)) << r.name;
    EXPECT_EQ(ReadFileOrDie(r.file +
                            "/Talvenna Screen Saver/saver/Settings/values.ini"),
              "[Values]\nV=dword:00000002\n")
        << r.name;
  }
  EXPECT_EQ(ReadFileOrDie(ValuesFile()), "[Values]\nV=dword:00000001\n");
  EXPECT_FALSE(Exists("relative"));
}

TEST_F(ProfileTest, TheStateStoreIsTheSameTreeUnderTheStateHome) {
  const std::string home = tmp_.Sub("home");
  ScopedEnv home_env("HOME", home.c_str());
  const std::string state = tmp_.Sub("state");
  struct Row {
    const char* name;
    const char* state;
    std::string file;
  } rows[] = {
      {"XDG_STATE_HOME", state.c_str(), state},
      {"unset: HOME/.local/state", nullptr, home + "/.local/state"},
      {"relative: ignored", "relative", home + "/.local/state"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScopedEnv state_env("XDG_STATE_HOME", r.state);
    std::filesystem::remove_all(r.file);
    EXPECT_EQ(GetStateString("Talvenna Screen Saver", "saver", "Status", "End",
                             "none"),
              "none");
    EXPECT_FALSE(Exists(r.file)) << "a read makes no folder";
    ASSERT_TRUE(WriteStateValues("Talvenna Screen Saver", "saver", "Status",
                                 {{"End", std::string("ok")}, {"N", 3}}));
    const std::string dir = r.file + "/Talvenna Screen Saver/saver/Status";
    EXPECT_EQ(ReadFileOrDie(dir + "/values.ini"),
              "[Values]\nEnd=sz:ok\nN=dword:00000003\n");
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(ModeOf(dir + "/values.ini"), 0600u);
    EXPECT_EQ(GetStateString("Talvenna Screen Saver", "saver", "Status", "end",
                             "none"),
              "ok");
  }
  EXPECT_FALSE(Exists("relative"));
  EXPECT_FALSE(Exists(ProductDir() + "/saver/Status"))
      << "never in the configuration home";
}

TEST_F(ProfileTest, NamesThatCannotBeStoredAreRefused) {
  struct Row {
    const char* product;
    const char* app;
    const char* section;
    const char* value;
  } rows[] = {
      {"", "saver", kSection, "V"},       {"..", "saver", kSection, "V"},
      {"a/b", "saver", kSection, "V"},    {"Talvenna", "", kSection, "V"},
      {"Talvenna", ".", kSection, "V"},   {"Talvenna", "saver", "", "V"},
      {"Talvenna", "saver", "../x", "V"},
  };
  for (const Row& r : rows) {
    TestApp app;
    app.SetRegistryKey(r.product);
    app.app_name = r.app;
    EXPECT_FALSE(app.WriteProfileInt(r.section, r.value, 1))
        << r.product << "|" << r.app << "|" << r.section;
    EXPECT_EQ(app.GetProfileInt(r.section, r.value, 42), 42);
    EXPECT_TRUE(Listing(tmp_.path()).empty())
        << r.product << "|" << r.app << "|" << r.section;
  }
  const char* bad_value_names[] = {"",    "a=b", "a\nb", " lead", "trail ",
                                   "#no", "[x]", "a]",   "\x01"};
  for (const char* name : bad_value_names) {
    EXPECT_FALSE(app_.WriteProfileString(kSection, name, "x")) << name;
    EXPECT_EQ(app_.GetProfileString(kSection, name, "d"), "d") << name;
  }
  EXPECT_FALSE(Exists(ValuesFile()));
}

// In "100%\xff" the byte FF makes the text invalid UTF-8, so the bytes form is used and the
// percent sign itself must become %25; in the valid "100% sure" it stays as it is.
TEST_F(ProfileTest, TextsOfAnyBytesButNulRoundTrip) {
  struct Row {
    std::string text;
    const char* line;  // as stored
  } rows[] = {
      {"/home/anna/Caf\xe9", "Value=bytes:/home/anna/Caf%E9"},
      {"100%\xff", "Value=bytes:100%25%FF"},
      {"\xff\nnext line\t", "Value=bytes:%FF%0Anext line%09"},
      {" \xc3", "Value=bytes: %C3"},        // a cut-off UTF-8 sequence
      {"100% sure", "Value=sz:100% sure"},  // UTF-8 stays readable as sz:
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    ASSERT_TRUE(app_.WriteProfileString(kSection, "Value", r.text));
    EXPECT_EQ(app_.GetProfileString(kSection, "Value", "default"), r.text);
    EXPECT_EQ(Lines(ReadFileOrDie(ValuesFile())).back(), r.line);
  }
  ASSERT_TRUE(app_.WriteProfileString(kSection, "V", "kept"));
  // The explicit length keeps the NUL inside the string. The text is refused before the file is
  // opened, so the earlier value stays.
  EXPECT_FALSE(app_.WriteProfileString(kSection, "V", std::string("a\0b", 3)));
  EXPECT_EQ(app_.GetProfileString(kSection, "V", ""), "kept");
}

// Lower-case digits are accepted, so %41%e9 gives the bytes 41 and E9. An empty payload is a valid
// empty text, whereas %4 lacks its second digit and makes the entire value missing. The tag itself
// is matched with case.
TEST_F(ProfileTest, BrokenEscapesReadAsTheDefault) {
  struct Row {
    const char* stored;
    const char* read;
  } rows[] = {
      {"bytes:%41%e9", "A\xe9"}, {"bytes:", ""},     {"bytes:%4", "d"},
      {"bytes:%", "d"},          {"bytes:%zz", "d"}, {"Bytes:x", "d"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored);
    WriteValues(std::string("[Values]\nV=") + r.stored + "\n");
    EXPECT_EQ(app_.GetProfileString(kSection, "V", "d"), r.read);
  }
}

TEST_F(ProfileTest, ManyValuesGoInOneReplaceAllOrNothing) {
  WriteValues("[Values]\n# a comment\nUnknown=sz:kept\nshow PERIOD=dword:1\n");
  // Entries are applied in order to one loaded file, so the second "Title font" removes the first
  // and only B is stored. The old period entry, in another spelling, is replaced and moves behind
  // the untouched one.
  ASSERT_TRUE(app_.WriteProfileValues(
      kSection, {{"Main path", std::string("/data/Caf\xe9")},
                 {"Show period", 9},
                 {"Title font", std::string("A#1")},
                 {"Title font", std::string("B")}}));
  EXPECT_EQ(ReadFileOrDie(ValuesFile()),
            "[Values]\n# a comment\nUnknown=sz:kept\n"
            "Main path=bytes:/data/Caf%E9\nShow period=dword:00000009\n"
            "Title font=sz:B\n");

  const std::string before = ReadFileOrDie(ValuesFile());
  // The valid first entry must not be written when a later one is refused. The NUL is caught while
  // the entry texts are built and the bad name by a check of all names before loading, so neither
  // call reaches the file.
  EXPECT_FALSE(app_.WriteProfileValues(
      kSection, {{"Show period", 10}, {"Text font", std::string("a\0b", 3)}}));
  EXPECT_FALSE(app_.WriteProfileValues(kSection,
                                       {{"Show period", 10}, {"bad=name", 1}}));
  EXPECT_EQ(ReadFileOrDie(ValuesFile()), before);
  EXPECT_EQ(Listing(SectionDir()), std::vector<std::string>{"values.ini"});
}

}  // namespace
