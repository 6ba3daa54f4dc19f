#include "updater/data_dirs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "platform/scoped_fd.h"
#include "tests/temp_dir.h"

namespace {

// Makes `entries` in `dir`: files, or folders where a name ends in "/".
void MakeEntries(const TempDir& dir, const std::vector<std::string>& entries) {
  for (const std::string& f : entries) {
    if (f.ends_with("/"))
      std::filesystem::create_directory(dir.Sub(f));
    else
      WriteFileOrDie(dir.Sub(f), "x");
  }
}

TEST(DataDirsTest, CompleteSetHasAPageAndNoWorkingFileOfACycle) {
  struct Row {
    const char* name;
    std::vector<std::string> files;  // a trailing "/" makes a folder
    bool complete;
  } rows[] = {
      {"one page", {"0.html"}, true},
      {"pages with their folders",
       {"0.html", "0/", "0/a.jpg", "1.html", "1/", "TempImages/"},
       true},
      {"a page of any name", {"notes.html"}, true},
      {"feed still there", {"0.html", "1.html", "index.xml"}, false},
      {"template still there", {"0.html", "temp.html"}, false},
      {"only the template", {"temp.html"}, false},
      {"a folder named like the feed", {"0.html", "index.xml/"}, false},
      {"folders without pages", {"0/", "0/a.jpg", "TempImages/"}, false},
      {"a page in a folder only", {"0/", "0/0.html"}, false},
      {"nothing", {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir tmp;
    MakeEntries(tmp, r.files);
    EXPECT_EQ(IsCompleteSet(tmp.path()), r.complete);
  }
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("1"), "a plain file");
  EXPECT_FALSE(IsCompleteSet(tmp.Sub("1")));
  EXPECT_FALSE(IsCompleteSet(tmp.Sub("missing")));
}

// A set of this version or an earlier one may go; anything a user put
// there keeps the whole directory.
TEST(DataDirsTest, OnlyADirectoryOfWhatACycleMakesMayBeEmptied) {
  struct Row {
    const char* name;
    std::vector<std::string> files;  // a trailing "/" makes a folder
    const char* stranger;            // null: may be emptied
  } rows[] = {
      {"a complete set",
       {"0.html", "0/", "0/a.jpg", "11.html", "11/", "TempImages/"},
       nullptr},
      {"a set cut short",
       {"0.html", "0/", "TempImages/", "index.xml", "temp.html",
        "incoming.part"},
       nullptr},
      {"empty", {}, nullptr},
      {"a user's photo", {"photo.jpg"}, "photo.jpg"},
      {"a user's photo beside a set",
       {"0.html", "0/", "photo.jpg"},
       "photo.jpg"},
      {"a page of another name", {"0.html", "notes.html"}, "notes.html"},
      {"a folder of another name", {"0/", "Music/"}, "Music"},
      {"a hidden file", {".profile"}, ".profile"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir tmp;
    MakeEntries(tmp, r.files);
    const std::string expected = r.stranger
                                     ? tmp.path() + ": holds " + r.stranger +
                                           ", which the saver did not make"
                                     : "";
    EXPECT_EQ(EmptyingRefusal(tmp.path()), expected);
  }
  TempDir tmp;
  EXPECT_EQ(EmptyingRefusal(tmp.Sub("missing")), "");
  ASSERT_EQ(symlink(tmp.path().c_str(), tmp.Sub("link").c_str()), 0);
  EXPECT_EQ(ForeignFolderReason(tmp.Sub("link")), "") << "never entered";
}

// Another user's data directory, or one that others may write, is neither
// shown nor emptied: its pages could be anyone's.
TEST(DataDirsTest, AFolderThatIsNotTheUsersOwnIsNoSetAndStays) {
  struct Row {
    const char* name;
    mode_t mode;
    bool as_nobody;
    const char* reason;
  } rows[] = {
      {"the user's own", 0755, false, nullptr},
      {"group-writable", 0775, false, "writable by others (mode 0775)"},
      {"world-writable", 0777, false, "writable by others (mode 0777)"},
      {"another user's", 0755, true, "owned by another user (uid 65534)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.as_nobody && geteuid() != 0) {
      std::cout << "skipped: " << r.name << " needs root to chown\n";
      continue;
    }
    TempDir tmp;
    const std::string dir = tmp.Sub("1");
    std::filesystem::create_directory(dir);
    WriteFileOrDie(dir + "/0.html", "x");
    ASSERT_EQ(chmod(dir.c_str(), r.mode), 0);
    if (r.as_nobody) {
      ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    }
    const std::string why = r.reason ? dir + ": " + r.reason : "";
    EXPECT_EQ(ForeignFolderReason(dir), why);
    EXPECT_EQ(EmptyingRefusal(dir), why);
    EXPECT_EQ(IsCompleteSet(dir), !r.reason);
    EXPECT_EQ(CountPages(dir), r.reason ? 0 : 1);
  }
}

TEST(DataDirsTest, CountPagesCountsHtmlEntriesOnly) {
  TempDir tmp;
  EXPECT_EQ(CountPages(tmp.Sub("missing")), 0);
  EXPECT_EQ(CountPages(tmp.path()), 0);
  WriteFileOrDie(tmp.Sub("0.html"), "x");
  EXPECT_EQ(CountPages(tmp.path()), 1);
  // Of the four files now there only 0.html and 1.html count: notes.htm lacks the last letter, and
  // the feed does not bring the count to 0, though it would make the set incomplete.
  WriteFileOrDie(tmp.Sub("1.html"), "x");
  WriteFileOrDie(tmp.Sub("index.xml"), "x");
  WriteFileOrDie(tmp.Sub("notes.htm"), "x");
  EXPECT_EQ(CountPages(tmp.path()), 2);
}

TEST(DataDirsTest, ListPagesLeavesTheListAloneWhenThereIsNoPage) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("index.xml"), "x");
  for (const std::string& dir : {tmp.path(), tmp.Sub("missing")}) {
    std::vector<std::string> pages = {"3.html"};
    EXPECT_FALSE(ListPages(dir, &pages)) << dir;
    EXPECT_EQ(pages, (std::vector<std::string>{"3.html"})) << dir;
  }
  // Bytes decide the order: '2' is above '1' and '1' above '0', so 10.html lands between 2.html
  // and 0.html. The preset 3.html must be gone.
  WriteFileOrDie(tmp.Sub("0.html"), "x");
  WriteFileOrDie(tmp.Sub("10.html"), "x");
  WriteFileOrDie(tmp.Sub("2.html"), "x");
  std::vector<std::string> pages = {"3.html"};
  EXPECT_TRUE(ListPages(tmp.path(), &pages));
  EXPECT_EQ(pages, (std::vector<std::string>{"2.html", "10.html", "0.html"}));
}

// A data directory that is a link is neither listed nor a complete set,
// whatever it points to; a link above it, in the data folder's path, is
// followed.
TEST(DataDirsTest, DataDirectoryThatIsALinkIsNoSet) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.Sub("set"));
  WriteFileOrDie(tmp.Sub("set/0.html"), "x");
  // The target is a complete set with one page, so only the link itself can cause the refusals
  // below.
  std::filesystem::create_directory_symlink(tmp.Sub("set"), tmp.Sub("1"));
  EXPECT_FALSE(IsCompleteSet(tmp.Sub("1")));
  EXPECT_EQ(CountPages(tmp.Sub("1")), 0);
  std::vector<std::string> pages = {"3.html"};
  EXPECT_FALSE(ListPages(tmp.Sub("1"), &pages));
  EXPECT_EQ(pages, (std::vector<std::string>{"3.html"}));

  // The link now sits above the set: main leads back to the temporary directory, and main/set is
  // the real folder.
  std::filesystem::create_directory_symlink(tmp.path(), tmp.Sub("main"));
  EXPECT_TRUE(IsCompleteSet(tmp.Sub("main/set")));
  EXPECT_EQ(CountPages(tmp.Sub("main/set")), 1);
  EXPECT_TRUE(ListPages(tmp.Sub("main/set"), &pages));
  EXPECT_EQ(pages, (std::vector<std::string>{"0.html"}));
}

// A set built from the same answers as the set on show is the same set,
// although each page names the files of its own directory.
TEST(DataDirsTest, SameSetComparesTreesWithEachPageReadForItsDirectory) {
  struct Row {
    const char* name;
    std::function<void(const std::string& built, const std::string& shown)>
        change;
    bool same;
  } rows[] = {
      {"as built", [](const std::string&, const std::string&) {}, true},
      {"a picture differs",
       [](const std::string& built, const std::string&) {
         WriteFileOrDie(built + "/0/a.jpg", "JPEG1");
       },
       false},
      {"a page differs",
       [](const std::string& built, const std::string&) {
         WriteFileOrDie(built + "/0.html",
                        "<img src=\"" + built + "/0/b.jpg\">");
       },
       false},
      {"a file more",
       [](const std::string& built, const std::string&) {
         WriteFileOrDie(built + "/0/c.jpg", "");
       },
       false},
      {"a file less",
       [](const std::string&, const std::string& shown) {
         WriteFileOrDie(shown + "/0/c.jpg", "");
       },
       false},
      {"read-only on show",
       [](const std::string&, const std::string& shown) {
         ASSERT_EQ(chmod((shown + "/0/a.jpg").c_str(), 0444), 0);
       },
       false},
      {"a link in both",
       [](const std::string& built, const std::string& shown) {
         for (const std::string& dir : {built, shown})
           ASSERT_EQ(symlink("a.jpg", (dir + "/0/l.jpg").c_str()), 0);
       },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir tmp;
    const std::string built = tmp.Sub("2"), shown = tmp.Sub("1");
    for (const std::string& dir : {built, shown}) {
      std::filesystem::create_directories(dir + "/0");
      WriteFileOrDie(dir + "/0.html", "<img src=\"" + dir + "/0/a.jpg\">");
      WriteFileOrDie(dir + "/0/a.jpg", std::string("JPEG\0", 5));
    }
    // The cycle's working files are still in the set being built.
    WriteFileOrDie(built + "/index.xml", "feed");
    r.change(built, shown);
    const ScopedFd fd(open(built.c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(SameSet(fd.get(), built, shown, nullptr), r.same);
  }
}

}  // namespace
