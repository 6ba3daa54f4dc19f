// The set writer on real folders: a set on show made by hand, a data
// directory being written, and answers from a real HTTP server on loopback
// through a real cache.
#include "updater/set_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/dir_ops.h"
#include "tests/http_server.h"
#include "tests/temp_dir.h"

namespace {

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(e.path().string().substr(dir.size() + 1));
  std::sort(names.begin(), names.end());
  return names;
}

class SetWriterTest : public ::testing::Test {
 protected:
  // The set on show: a page and the folder of its item, which it names.
  SetWriterTest() {
    std::filesystem::create_directories(show_ + "/0");
    WriteFileOrDie(show_ + "/0.html", Page(show_));
    std::filesystem::create_directories(dir_);
    dir_fd_ = OpenDirAt(AT_FDCWD, dir_);
  }

  static std::string Page(const std::string& dir) {
    return "<a href=\"" + dir + "/0/p.html\">more</a>";
  }

  TempDir tmp_;
  const std::string show_ = tmp_.Sub("show");
  const std::string dir_ = tmp_.Sub("built");
  ScopedFd dir_fd_;
};

TEST_F(SetWriterTest, WhatMatchesTheSetOnShowIsDeferredAndWrittenOutAsItWas) {
  std::atomic<bool> cancel{false};
  SetWriter writer(dir_fd_.get(), dir_, show_, &cancel);
  SetWriter::Folder folder = writer.MakeFolder("0");
  ASSERT_TRUE(folder.valid());
  ASSERT_FALSE(writer.WritePage("0.html", Page(dir_)).failed());
  EXPECT_TRUE(ListTree(dir_).empty());
  EXPECT_TRUE(writer.SameAsShown());

  const Failure written = writer.WriteOut();
  ASSERT_FALSE(written.failed()) << written.text;
  EXPECT_EQ(ListTree(dir_), (std::vector<std::string>{"0", "0.html"}));
  EXPECT_EQ(ReadFileOrDie(dir_ + "/0.html"), Page(dir_));
  // Written out, it is compared as a whole, and still the set on show.
  EXPECT_TRUE(writer.SameAsShown());
  WriteFileOrDie(dir_ + "/0/more.html", "more");
  EXPECT_FALSE(writer.SameAsShown());
}

TEST_F(SetWriterTest, TheSetOnShowHoldingMoreIsNoSameSet) {
  WriteFileOrDie(show_ + "/1.html", "more");
  SetWriter writer(dir_fd_.get(), dir_, show_);
  SetWriter::Folder folder = writer.MakeFolder("0");
  ASSERT_FALSE(writer.WritePage("0.html", Page(dir_)).failed());
  EXPECT_TRUE(ListTree(dir_).empty());
  EXPECT_FALSE(writer.SameAsShown());
}

TEST_F(SetWriterTest, WhatDoesNotMatchEndsTheDeferringAndComesAfterWhatDid) {
  struct Row {
    const char* name;
    std::function<bool(SetWriter&)> step;
    std::vector<std::string> tree;  // afterwards
  } rows[] = {
      {"a page of other bytes",
       [](SetWriter& w) { return !w.WritePage("0.html", "other").failed(); },
       {"0", "0.html"}},
      {"a folder the set on show lacks",
       [](SetWriter& w) { return w.MakeFolder("1").valid(); },
       {"0", "1"}},
      // The page on show, read back, would not give this one: each path of
      // the set on show in it would come back as the directory's.
      {"a page that names the set on show",
       [this](SetWriter& w) {
         WriteFileOrDie(show_ + "/1.html", Page(show_));
         return !w.WritePage("1.html", Page(show_)).failed();
       },
       {"0", "1.html"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::remove(show_ + "/1.html");
    const ScopedFd dir_fd = OpenDirAt(AT_FDCWD, dir_);
    SetWriter writer(dir_fd.get(), dir_, show_);
    SetWriter::Folder folder = writer.MakeFolder("0");
    ASSERT_TRUE(row.step(writer));
    EXPECT_EQ(ListTree(dir_), row.tree);
  }
}

TEST_F(SetWriterTest, AFileOnShowChangedSinceItWasComparedFailsTheWriteOut) {
  SetWriter writer(dir_fd_.get(), dir_, show_);
  ASSERT_FALSE(writer.WritePage("0.html", Page(dir_)).failed());
  // The same bytes written again: a file changed all the same.
  WriteFileOrDie(show_ + "/0.html", Page(show_));
  const Failure written = writer.WriteOut();
  EXPECT_TRUE(written.failed());
  EXPECT_EQ(written.text, show_ + "/0.html: changed since it was compared");
  EXPECT_FALSE(Exists(dir_ + "/0.html"));
}

TEST_F(SetWriterTest, AWriteOutSeesTheCancelFlagAndWritesNothing) {
  std::atomic<bool> cancel{false};
  SetWriter writer(dir_fd_.get(), dir_, show_, &cancel);
  SetWriter::Folder folder = writer.MakeFolder("0");
  ASSERT_FALSE(writer.WritePage("0.html", Page(dir_)).failed());
  cancel = true;
  const Failure written = writer.WriteOut();
  EXPECT_EQ(written.kind, FailureKind::kCancelled);
  EXPECT_EQ(written.text, "cancelled");
  EXPECT_TRUE(ListTree(dir_).empty());
}

TEST_F(SetWriterTest, AnswersAreStoredAfterwardsFromTheFilesTheyWentTo) {
  TestHttpServer server;
  const ScopedProxyEnv proxy(server.ProxyUrl());
  for (const char* target : {"/a", "/b", "/c"})
    server.Serve("h.example", target,
                 {.body = std::string("body of ") + target,
                  .headers = {{"ETag", "\"1\""}}});
  HttpCache cache(tmp_.Sub("cache/Talvenna Screen Saver/test"));
  FetchPolicy policy;
  policy.cache = &cache;
  SetWriter writer(dir_fd_.get(), dir_);
  SetWriter::Folder folder = writer.MakeFolder("0");
  for (const char* target : {"/a", "/b", "/c"}) {
    const Failure fetched =
        folder.Fetch(policy, target + 1, "h.example", target);
    ASSERT_FALSE(fetched.failed()) << fetched.text;
  }
  EXPECT_TRUE(writer.from_server());
  auto stored = [&cache](const char* target) {
    return cache.Find(std::string("http://h.example:80") + target).has_value();
  };
  EXPECT_FALSE(stored("/a"));
  // A file that is no longer the body is not stored from.
  WriteFileOrDie(dir_ + "/0/b", "scribbled over");
  ASSERT_EQ(unlink((dir_ + "/0/c").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/0/a").c_str(), (dir_ + "/0/c").c_str()), 0);
  writer.KeepAnswers(cache);
  EXPECT_TRUE(stored("/a"));
  EXPECT_FALSE(stored("/b"));
  EXPECT_FALSE(stored("/c"));
}

}  // namespace
