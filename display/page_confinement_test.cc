// The rule of what a page may reach, as the navigation decisions apply it.
// What the web engine makes of the same rule as content rules is tested
// with the real engine, in html_ctrl_test.cc and saver_dlg_test.cc.
#include "display/page_confinement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/settings.h"

namespace {

TEST(PageConfinementTest, AllowsTheFolderTheBuiltInPagesAndTheProductsHosts) {
  const PageConfinement data("/home/anna/Data");
  struct Row {
    std::string url;
    bool allowed;
  } rows[] = {
      {"file:///home/anna/Data/1/0.html", true},
      {"file:///home/anna/Data/Default/index.html", true},
      {"file:///home/anna/Data/1/item%20one/photo.jpg", true},
      {"file:///home/anna/Data", false},  // the folder itself is no page
      {"file:///home/anna/Data2/1/0.html", false},
      {"file:///home/anna/data/1/0.html", false},
      {"file:///home/anna/.bashrc", false},
      {"file:///etc/passwd", false},
      {"file:///home/anna/Data/../.bashrc", false},
      {"file:///home/anna/Data/1/%2E%2E/../../.bashrc", false},
      {"file:///home/anna/Data/1%2F..%2F..%2F.bashrc", false},
      {"file:///home/anna/Data/1/a%00b", false},
      {"file://localhost/home/anna/Data/1/0.html", false},
      {"file://other/home/anna/Data/1/0.html", false},
      {"res:///usr/bin/talvenna-saver/INDEX.HTML", true},
      {"data:image/gif;base64,R0lGODlhAQABAAAAACw=", true},
      {"blob:file:///0f3a", true},
      {"about:blank", true},
      {std::string("http://") + kProductHost + "/counter/a.gif", true},
      {"http://talvenna.example/", true},
      {"https://photos.talvenna.example:443/2026/photo3.jpg", true},
      {"http://photos.talvenna.example:80/2026/photo3.jpg", true},
      {"https://photos.talvenna.example:8443/2026/photo3.jpg", false},
      {"http://www.talvenna.example:8080/", false},
      {"http://www.talvenna.example:22/", false},
      {"HTTP://WWW.TALVENNA.EXAMPLE/", true},
      {"http://www.talvenna.example.evil.test/", false},
      {"http://eviltalvenna.example/", false},
      {"http://www.talvenna.example@127.0.0.1:8080/", false},
      {"http://www.talvenna.example:80@127.0.0.1/", false},
      {"http://127.0.0.1:8080/", false},
      {"http://localhost/", false},
      {"http://[::1]:8080/", false},
      {"http://2130706433/", false},
      {"http://192.168.1.1/", false},
      {"http://example.com/", false},
      {"ws://www.talvenna.example/", false},
      {"ftp://www.talvenna.example/", false},
      {"javascript:alert(1)", false},
      {"app:Beep", false},
      {"", false},
      {"no scheme", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(data.Allows(row.url), row.allowed);
  }
}

// Without a folder the root stands in for it, which widens the rule for local files only: a
// loopback server and a file address that names a host stay refused.
TEST(PageConfinementTest, WithoutAFolderEveryLocalFileIsWithinReach) {
  const PageConfinement everywhere;
  EXPECT_EQ(everywhere.folder(), "/");
  for (const char* url : {"file:///etc/passwd", "file:///home/anna/.bashrc"})
    EXPECT_TRUE(everywhere.Allows(url)) << url;
  for (const char* url : {"http://127.0.0.1/", "file://other/etc/passwd"})
    EXPECT_FALSE(everywhere.Allows(url)) << url;
}

TEST(PageConfinementTest, TheFolderIsTakenAbsoluteAndCanonical) {
  char cwd[4096];
  // The row for the relative path is built from this buffer, so the test stops here if it was not
  // filled.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Row {
    const char* given;
    // A string rather than a pointer, because the last row's value is put together at run time.
    std::string folder;
  } rows[] = {
      {"/home/anna/Data/", "/home/anna/Data"},
      {"/home/anna/./x/../Data", "/home/anna/Data"},
      {"Data", std::string(cwd) + "/Data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    EXPECT_EQ(PageConfinement(row.given).folder(), row.folder);
  }
}

// Each escaped byte becomes a percent sign and two capital hex digits, so the two UTF-8 bytes d0
// 94 give %D0%94. A percent sign in a name becomes %25, or it would read as the start of an
// escape. Dot segments are resolved as well: /d/./e/../f gives /d/f.
TEST(PageConfinementTest, FileUrlWritesWhatAnAddressCannotHoldAsEscapes) {
  struct Row {
    const char* path;
    const char* url;
  } rows[] = {
      {"/home/anna/Talvenna Screen Saver/Data/1/0.html",
       "file:///home/anna/Talvenna%20Screen%20Saver/Data/1/0.html"},
      {"/d/!$&'()*+,;=:@[]|~-._", "file:///d/!$&'()*+,;=:@[]|~-._"},
      {"/d/\"#%<>?\\^`{}", "file:///d/%22%23%25%3C%3E%3F%5C%5E%60%7B%7D"},
      {"/d/\x01\x7f", "file:///d/%01%7F"},
      {"/d/\xd0\x94", "file:///d/%D0%94"},
      {"/d/./e/../f", "file:///d/f"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(FileUrl(row.path), row.url);
  }
}

}  // namespace
