#include "platform/new_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/temp_dir.h"

namespace {

class MakeNewFileTest : public ::testing::Test {
 protected:
  MakeNewFileTest() {
    WriteFileOrDie(tmp_.Sub("elsewhere"), "precious");
    std::filesystem::create_directory(folder_);
  }

  // The name in a folder of its own, as the callers make their files.
  const std::string name_ = "made";
  // Declared before `folder_`, whose initializer calls it; members are initialized in declaration
  // order.
  TempDir tmp_;
  const std::string folder_ = tmp_.Sub("folder");
};

TEST_F(MakeNewFileTest, WhatHasTheNameStaysAsItWasUnlessALoneFileMayGo) {
  const std::string path = folder_ + "/" + name_;
  const std::string elsewhere = tmp_.Sub("elsewhere");
  struct Row {
    const char* name;
    std::function<void()> plant;  // what has the name before the call
    bool replace;
    int err;  // 0: made
  } rows[] = {
      {"nothing", [] {}, false, 0},
      {"a file", [&] { WriteFileOrDie(path, "older"); }, false, EEXIST},
      {"a file, replacing a lone one", [&] { WriteFileOrDie(path, "older"); },
       true, 0},
      {"a hard link to a file elsewhere",
       [&] { ASSERT_EQ(link(elsewhere.c_str(), path.c_str()), 0); }, false,
       EEXIST},
      {"a hard link, replacing a lone file",
       [&] { ASSERT_EQ(link(elsewhere.c_str(), path.c_str()), 0); }, true,
       EEXIST},
      {"a symbolic link to a file elsewhere",
       [&] { ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0); }, true,
       ELOOP},
      {"a dangling symbolic link",
       [&] {
         ASSERT_EQ(symlink(tmp_.Sub("nowhere").c_str(), path.c_str()), 0);
       },
       false, ELOOP},
      {"a folder", [&] { std::filesystem::create_directory(path); }, true,
       EEXIST},
  };
  const ScopedFd folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder.valid());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one name, so the entry of the row before has to go. Removing a link takes
    // away only the link, and `elsewhere` keeps its content.
    std::filesystem::remove_all(path);
    row.plant();
    // Stays zeroed in the row that plants nothing, where lstat fails; only rows expecting an error
    // read it.
    struct stat before = {};
    lstat(path.c_str(), &before);
    errno = 0;
    ScopedFd fd = MakeNewFile(folder.get(), name_, row.replace);
    EXPECT_EQ(fd.valid(), row.err == 0);
    if (row.err == 0) {
      ASSERT_TRUE(WriteAll(fd.get(), "new", 3));
      ASSERT_TRUE(fd.Close());
      EXPECT_EQ(ReadFileOrDie(path), "new");
    } else {
      EXPECT_EQ(errno, row.err);
      struct stat after = {};
      ASSERT_EQ(lstat(path.c_str(), &after), 0);
      // Same inode and size mean the entry was neither replaced nor truncated. As lstat does not
      // follow links, a symbolic link is compared itself, not its target.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_size, before.st_size);
    }
    EXPECT_EQ(ReadFileOrDie(elsewhere), "precious");
    // O_CREAT through the dangling link would have made this file.
    EXPECT_FALSE(Exists(tmp_.Sub("nowhere")));
  }
}

TEST_F(MakeNewFileTest, AtTheWorkingDirectoryAPathAndNeverWritableByOthers) {
  // With umask 0 the mode given to openat arrives whole. Under 022, a request for 0666 would also
  // end as 0644 and pass unnoticed.
  const ScopedUmask permissive(0);
  const std::string path = folder_ + "/" + name_;
  ScopedFd fd = MakeNewFile(AT_FDCWD, path, false);
  ASSERT_TRUE(fd.valid());
  struct stat st;
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Opened for writing only.
  char c;
  EXPECT_LT(read(fd.get(), &c, 1), 0);
  EXPECT_EQ(errno, EBADF);
}

TEST(CopyBytesTest, CopiesTheBytesAskedForOrSaysWhyNot) {
  TempDir tmp;
  const std::string from_path = tmp.Sub("from"), to_path = tmp.Sub("to");
  // Past one piece, so that the flags are looked at between pieces too.
  const std::string body(200000, 'b');
  WriteFileOrDie(from_path, body + "trailer");
  const auto never = std::chrono::steady_clock::time_point::max();
  struct Row {
    const char* name;
    uint64_t bytes;
    bool cancelled;
    std::chrono::steady_clock::time_point deadline;
    int to_flags;
    CopyEnd end;
    uint64_t copied;
  } rows[] = {
      {"the body", body.size(), false, never, O_WRONLY, CopyEnd::kDone,
       body.size()},
      {"more than there is", body.size() + 100, false, never, O_WRONLY,
       CopyEnd::kEnded, body.size() + 7},
      {"cancelled", body.size(), true, never, O_WRONLY, CopyEnd::kCancelled, 0},
      {"past the deadline", body.size(), false,
       std::chrono::steady_clock::now(), O_WRONLY, CopyEnd::kDeadline, 0},
      {"into a file open for reading", body.size(), false, never, O_RDONLY,
       CopyEnd::kWriteFailed, 0},
  };
  const ScopedFd from(open(from_path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(from.valid());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileOrDie(to_path, "");
    const ScopedFd to(open(to_path.c_str(), row.to_flags | O_CLOEXEC));
    const std::atomic<bool> cancel{row.cancelled};
    uint64_t copied = 1;
    EXPECT_EQ(CopyBytes(from.get(), row.bytes, to.get(), &cancel, row.deadline,
                        &copied),
              row.end);
    EXPECT_EQ(copied, row.copied);
    if (row.end == CopyEnd::kDone) {
      EXPECT_EQ(ReadFileOrDie(to_path), body);
    }
  }
  const ScopedFd unreadable(open(to_path.c_str(), O_WRONLY | O_CLOEXEC));
  const ScopedFd to(
      open(tmp.Sub("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  uint64_t copied = 0;
  EXPECT_EQ(CopyBytes(unreadable.get(), 10, to.get(), nullptr, never, &copied),
            CopyEnd::kReadFailed);
  EXPECT_EQ(errno, EBADF);
}

// The same bytes whichever way they go: file to file in the kernel, over
// more than one of its pieces, and into a pipe, which the kernel declines
// and the buffer takes.
TEST(CopyBytesTest, TheSameBytesInTheKernelAndThroughTheBuffer) {
  TempDir tmp;
  std::string body(3 * (1 << 20) + 12345, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 7 + i / 4096);
  WriteFileOrDie(tmp.Sub("from"), body);
  const ScopedFd from(open(tmp.Sub("from").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(from.valid());
  const auto never = std::chrono::steady_clock::time_point::max();
  for (const uint64_t bytes : {uint64_t{body.size()}, uint64_t{70000}}) {
    SCOPED_TRACE(bytes);
    {
      SCOPED_TRACE("into a file");
      const ScopedFd to(open(tmp.Sub("to").c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      uint64_t copied = 0;
      EXPECT_EQ(CopyBytes(from.get(), bytes, to.get(), nullptr, never, &copied),
                CopyEnd::kDone);
      EXPECT_EQ(copied, bytes);
      EXPECT_EQ(ReadFileOrDie(tmp.Sub("to")), body.substr(0, bytes));
    }
    {
      SCOPED_TRACE("into a pipe");
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      ScopedFd read_end(ends[0]), write_end(ends[1]);
      std::string got;
      std::thread reader([&] {
        char buf[1 << 16];
        ssize_t n;
        while ((n = read(read_end.get(), buf, sizeof buf)) > 0)
          got.append(buf, static_cast<size_t>(n));
      });
      uint64_t copied = 0;
      EXPECT_EQ(CopyBytes(from.get(), bytes, write_end.get(), nullptr, never,
                          &copied),
                CopyEnd::kDone);
      EXPECT_TRUE(write_end.Close());
      reader.join();
      EXPECT_EQ(copied, bytes);
      EXPECT_EQ(got, body.substr(0, bytes));
    }
  }
}

TEST(EntryInTheWayTest, NamesALinkAndAnyOtherEntryButNoOtherFailure) {
  struct Row {
    int error;
    const char* reason;
  } rows[] = {
      {ELOOP, "is a link"},
      {EEXIST, "exists already"},
      {ENOENT, nullptr},
      {EACCES, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    const char* reason = EntryInTheWay(row.error);
    EXPECT_EQ(reason ? std::string(reason) : "(none)",
              row.reason ? std::string(row.reason) : "(none)");
  }
}

TEST(PrivateFileRefusalTest, OnlyARegularFileOfTheUsersOwnClosedToOthers) {
  struct Row {
    const char* name;
    mode_t mode;
    uid_t uid;
    std::string reason;
  } rows[] = {
      {"0600", S_IFREG | 0600, geteuid(), ""},
      {"0400", S_IFREG | 0400, geteuid(), ""},
      {"0700", S_IFREG | 0700, geteuid(), ""},
      {"0640", S_IFREG | 0640, geteuid(),
       "open to others (mode 0640, not 0600)"},
      {"0604", S_IFREG | 0604, geteuid(),
       "open to others (mode 0604, not 0600)"},
      {"0602", S_IFREG | 0602, geteuid(),
       "open to others (mode 0602, not 0600)"},
      {"another user's", S_IFREG | 0600, geteuid() + 1,
       "owned by another user (uid " + std::to_string(geteuid() + 1) + ")"},
      {"a directory", S_IFDIR | 0700, geteuid(), "not a regular file"},
      {"a FIFO", S_IFIFO | 0600, geteuid(), "not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    struct stat st = {};
    st.st_mode = row.mode;
    st.st_uid = row.uid;
    EXPECT_EQ(PrivateFileRefusal(st), row.reason);
  }
}

TEST(OwnFolderRefusalTest, OnlyADirectoryOfTheUsersOwnThatOthersCannotWrite) {
  struct Row {
    const char* name;
    mode_t mode;
    uid_t uid;
    std::string reason;
  } rows[] = {
      {"0755", S_IFDIR | 0755, geteuid(), ""},
      {"0700", S_IFDIR | 0700, geteuid(), ""},
      {"0555", S_IFDIR | 0555, geteuid(), ""},
      {"group-writable", S_IFDIR | 0775, geteuid(),
       "writable by others (mode 0775)"},
      {"world-writable", S_IFDIR | 0757, geteuid(),
       "writable by others (mode 0757)"},
      {"sticky and open to all", S_IFDIR | 01777, geteuid(),
       "writable by others (mode 1777)"},
      {"another user's", S_IFDIR | 0755, geteuid() + 1,
       "owned by another user (uid " + std::to_string(geteuid() + 1) + ")"},
      {"a regular file", S_IFREG | 0755, geteuid(), "not a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    struct stat st = {};
    st.st_mode = row.mode;
    st.st_uid = row.uid;
    EXPECT_EQ(OwnFolderRefusal(st), row.reason);
  }
}

}  // namespace
