#include "platform/dir_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/scoped_fd.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeDir(const std::string& path, mode_t mode = 0700) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
}

// Runs each test in a fresh current directory, so that relative paths land
// in a temporary directory.
class MakeDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

  TempDir tmp_;

 private:
  char old_cwd_[4096];
};

TEST_F(MakeDirsTest, RelativePaths) {
  struct Row {
    const char* path;
    std::vector<std::string> before;  // directories made first
    bool result;
    int error;                         // errno when the result is false
    std::vector<std::string> dirs;     // directories afterwards
    std::vector<std::string> missing;  // paths that must not exist
  } rows[] = {
      {"Data/0", {}, true, 0, {"Data", "Data/0"}, {}},
      {"A", {}, true, 0, {"A"}, {}},
      {"A/B/C/D", {}, true, 0, {"A", "A/B", "A/B/C", "A/B/C/D"}, {}},
      {"A/x.y", {}, true, 0, {"A"}, {"A/x.y"}},
      {"A/.hidden", {}, true, 0, {"A"}, {"A/.hidden"}},
      {"A/b.", {}, true, 0, {"A"}, {"A/b."}},
      {"A.d/B", {}, true, 0, {"A.d", "A.d/B"}, {}},
      {"x.y", {}, true, 0, {}, {"x.y"}},
      // What exists already is taken as it is.
      {"A/B", {"A", "A/B"}, true, 0, {"A", "A/B"}, {"A/B/B"}},
      {"A/B/C", {"A"}, true, 0, {"A", "A/B", "A/B/C"}, {}},
      {"A/B/x.y", {"A", "A/B"}, true, 0, {"A", "A/B"}, {"A/B/x.y"}},
      {"A//B", {}, true, 0, {"A", "A/B"}, {}},
      {"A/B/", {}, true, 0, {"A", "A/B"}, {}},
      {"", {}, false, ENOENT, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("\"") + r.path + "\"");
    TempDir cwd;
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    for (const std::string& d : r.before) MakeDir(d);
    errno = 0;
    EXPECT_EQ(MakeDirs(r.path), r.result);
    if (!r.result) {
      EXPECT_EQ(errno, r.error);
    }
    for (const std::string& d : r.dirs) EXPECT_TRUE(IsDir(d)) << d;
    for (const std::string& m : r.missing) EXPECT_FALSE(Exists(m)) << m;
  }
}

TEST_F(MakeDirsTest, AbsolutePathTakesWhatExistsAndCreatesTheMissingPart) {
  EXPECT_TRUE(MakeDirs(tmp_.Sub("A/B/x.y")));
  EXPECT_TRUE(IsDir(tmp_.Sub("A/B")));
  EXPECT_FALSE(Exists(tmp_.Sub("A/B/x.y")));
}

TEST_F(MakeDirsTest, CreationsFollowTheUmask) {
  const mode_t old = umask(027);
  EXPECT_TRUE(MakeDirs("A/B"));
  umask(old);
  for (const char* d : {"A", "A/B"}) {
    struct stat st;
    ASSERT_EQ(stat(d, &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, 0750u) << d;
  }
}

TEST_F(MakeDirsTest, UnderAPermissiveUmaskNoDirectoryIsWritableByOthers) {
  const ScopedUmask permissive(0);
  EXPECT_TRUE(MakeDirs("A/B"));
  EXPECT_TRUE(MakeDirAt(AT_FDCWD, "A/C").valid());
  for (const char* d : {"A", "A/B", "A/C"}) {
    struct stat st;
    ASSERT_EQ(stat(d, &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
}

// OpenDirAt and MakeDirAt refuse a link as the last component, and say so,
// but follow links before it.
TEST_F(MakeDirsTest, ALinkAsTheLastComponentIsNeverOpenedOrMadeThrough) {
  MakeDir("real");
  MakeDir("real/sub");
  WriteFileOrDie("file", "");
  ASSERT_EQ(symlink("real", "to_real"), 0);
  ASSERT_EQ(symlink("made_through", "dangling"), 0);
  struct Row {
    const char* name;
    int open_error;  // 0: opens
    int make_error;  // 0: opens after making when missing
  } rows[] = {
      {"real", 0, 0},
      {"to_real/sub", 0, 0},  // a link before the last component
      {"to_real", ELOOP, ELOOP},
      {"dangling", ELOOP, ELOOP},
      {"file", ENOTDIR, ENOTDIR},
      {"missing", ENOENT, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    errno = 0;
    const ScopedFd opened = OpenDirAt(AT_FDCWD, r.name);
    EXPECT_EQ(opened.valid() ? 0 : errno, r.open_error);
    errno = 0;
    const ScopedFd made = MakeDirAt(AT_FDCWD, r.name);
    EXPECT_EQ(made.valid() ? 0 : errno, r.make_error);
  }
  EXPECT_TRUE(IsDir("missing"));
  EXPECT_FALSE(Exists("made_through"));
  // A handle reaches what it opened, whatever the name points to later.
  const ScopedFd real = OpenDirAt(AT_FDCWD, "real");
  ASSERT_EQ(rename("real", "renamed"), 0);
  EXPECT_TRUE(MakeDirAt(real.get(), "inner").valid());
  EXPECT_TRUE(IsDir("renamed/inner"));
}

// A folder the system will not make keeps its own reason: sysfs refuses
// every new folder, to root too, and the folder is then not "missing".
TEST_F(MakeDirsTest, AFolderThatCannotBeMadeKeepsItsOwnReason) {
  errno = 0;
  const ScopedFd made = MakeDirAt(AT_FDCWD, "/sys/talvenna-test");
  ASSERT_FALSE(made.valid());
  EXPECT_TRUE(errno == EPERM || errno == EACCES) << strerror(errno);
}

// An entry of a needed name that is no directory fails the call, and so
// does a name the system refuses; a link to a directory is taken as one.
TEST_F(MakeDirsTest, WhatIsNoDirectoryFailsWithTheReason) {
  WriteFileOrDie("F", "");
  MakeDir("real");
  ASSERT_EQ(symlink("real", "to_real"), 0);
  ASSERT_EQ(symlink("made_through", "dangling"), 0);
  const std::string too_long = "A/" + std::string(NAME_MAX + 1, 'n') + "/B";
  struct Row {
    const char* name;
    std::string path;
    int error;                         // 0: succeeds
    std::vector<std::string> dirs;     // directories afterwards
    std::vector<std::string> missing;  // paths that must not exist
  } rows[] = {
      {"file", "F", ENOTDIR, {}, {}},
      {"file above", "F/B", ENOTDIR, {}, {"F/B"}},
      {"file above a file name", "F/x.y", ENOTDIR, {}, {}},
      {"dangling link", "dangling", ENOTDIR, {}, {"made_through"}},
      {"dangling link above", "dangling/B", ENOTDIR, {}, {"made_through"}},
      {"name too long", too_long, ENAMETOOLONG, {"A"}, {}},
      {"link to a directory", "to_real", 0, {"real"}, {}},
      {"below a link to a directory",
       "to_real/B/C",
       0,
       {"real/B", "real/B/C"},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    errno = 0;
    EXPECT_EQ(MakeDirs(r.path), r.error == 0);
    if (r.error != 0) {
      EXPECT_EQ(errno, r.error);
    }
    for (const std::string& d : r.dirs) EXPECT_TRUE(IsDir(d)) << d;
    for (const std::string& m : r.missing) EXPECT_FALSE(Exists(m)) << m;
  }
  EXPECT_EQ(ReadFileOrDie("F"), "");
}

class DeleteTreeTest : public ::testing::Test {
 protected:
  // Builds a small page set in D.
  void MakePageSet() {
    MakeDir(D());
    WriteFileOrDie(D("0.html"), "page 0");
    WriteFileOrDie(D("1.html"), "page 1");
    MakeDir(D("0"));
    WriteFileOrDie(D("0/granite.jpg"), "jpg");
    MakeDir(D("1"));
    MakeDir(D("TempImages"));
    WriteFileOrDie(D("TempImages/main.css"), "css");
    MakeDir(D("TempImages/deep"));
    WriteFileOrDie(D("TempImages/deep/a.png"), "png");
  }
  std::string D(const std::string& sub = "") const {
    return sub.empty() ? tmp_.Sub("D") : tmp_.Sub("D/" + sub);
  }

  TempDir tmp_;
};

TEST_F(DeleteTreeTest, MissingDirectoryDoesNothing) {
  EXPECT_TRUE(DeleteTree(D()));
  EXPECT_FALSE(Exists(D()));
  EXPECT_TRUE(IsDir(tmp_.path()));
}

TEST_F(DeleteTreeTest, RemovesAWholePageSet) {
  MakePageSet();
  EXPECT_TRUE(DeleteTree(D()));
  EXPECT_FALSE(Exists(D()));
}

TEST_F(DeleteTreeTest, FirstListedEntryIsAPageFile) {
  MakeDir(D());
  WriteFileOrDie(D("0.html"), "");
  MakeDir(D("TempImages"));
  EXPECT_TRUE(DeleteTree(D()));
  EXPECT_FALSE(Exists(D()));
}

TEST_F(DeleteTreeTest, ReadOnlyFileKeepsItsDirectoriesUpToTheTop) {
  MakePageSet();
  WriteFileOrDie(D("TempImages/deep/keep.png"), "keep");
  ASSERT_EQ(chmod(D("TempImages/deep/keep.png").c_str(), 0444), 0);
  EXPECT_TRUE(DeleteTree(D()));
  for (const char* kept : {"", "TempImages", "TempImages/deep"})
    EXPECT_TRUE(IsDir(D(kept))) << kept;
  EXPECT_EQ(ReadFileOrDie(D("TempImages/deep/keep.png")), "keep");
  for (const char* gone : {"0.html", "1.html", "0", "1", "TempImages/main.css",
                           "TempImages/deep/a.png"})
    EXPECT_FALSE(Exists(D(gone))) << gone;
}

TEST_F(DeleteTreeTest, ReadOnlyDirectoryStaysWithItsFiles) {
  MakeDir(D());
  MakeDir(D("ro"));
  WriteFileOrDie(D("ro/a.html"), "a");
  ASSERT_EQ(chmod(D("ro").c_str(), 0555), 0);
  WriteFileOrDie(D("b.html"), "b");
  EXPECT_TRUE(DeleteTree(D()));
  EXPECT_EQ(ReadFileOrDie(D("ro/a.html")), "a");
  EXPECT_FALSE(Exists(D("b.html")));
}

TEST_F(DeleteTreeTest, FifoStays) {
  MakeDir(D());
  ASSERT_EQ(mkfifo(D("pipe").c_str(), 0600), 0);
  EXPECT_TRUE(DeleteTree(D()));
  EXPECT_TRUE(Exists(D("pipe")));
}

TEST_F(DeleteTreeTest, LinksAreNeitherFollowedNorRemoved) {
  const std::string outside = tmp_.Sub("outside");
  MakeDir(outside);
  WriteFileOrDie(outside + "/precious.html", "precious");
  MakeDir(outside + "/sub");
  WriteFileOrDie(outside + "/sub/more.html", "more");
  MakeDir(D());
  MakeDir(D("inner"));
  WriteFileOrDie(D("inner/0.html"), "");
  ASSERT_EQ(symlink(outside.c_str(), D("inner/dirlink").c_str()), 0);
  ASSERT_EQ(
      symlink((outside + "/precious.html").c_str(), D("filelink.html").c_str()),
      0);
  ASSERT_EQ(symlink("nowhere", D("dangling").c_str()), 0);

  EXPECT_TRUE(DeleteTree(D()));

  EXPECT_EQ(ReadFileOrDie(outside + "/precious.html"), "precious");
  EXPECT_EQ(ReadFileOrDie(outside + "/sub/more.html"), "more");
  for (const char* kept : {"inner/dirlink", "filelink.html", "dangling"})
    EXPECT_TRUE(Exists(D(kept))) << kept;
  EXPECT_FALSE(Exists(D("inner/0.html")));
}

TEST_F(DeleteTreeTest, LinkGivenAsTheDirectoryIsNotEntered) {
  const std::string outside = tmp_.Sub("outside");
  MakeDir(outside);
  WriteFileOrDie(outside + "/precious.html", "precious");
  ASSERT_EQ(symlink(outside.c_str(), D().c_str()), 0);
  EXPECT_TRUE(DeleteTree(D()));
  EXPECT_EQ(ReadFileOrDie(outside + "/precious.html"), "precious");
  EXPECT_TRUE(Exists(D()));
}

// A directory swapped for a link to an outside folder while the deletion
// is inside it: a thread waits until the deletion has begun removing the
// directory's files and then moves the directory away and puts a link in
// its place. The outside folder holds files of the same names; none of
// them goes, and the link stays.
TEST_F(DeleteTreeTest, DirectorySwappedForALinkWhileItRunsIsNotFollowed) {
  constexpr int kFiles = 1000;
  const std::string outside = tmp_.Sub("outside");
  MakeDir(outside);
  MakeDir(D());
  MakeDir(D("sub"));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".jpg";
    WriteFileOrDie(outside + name, "precious");
    WriteFileOrDie(D("sub") + name, "page");
  }
  bool swapped = false;
  std::thread swapper([&] {
    // Files go in byte order of their names, and f0.jpg comes first. The
    // wait spins, so that the swap follows at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Exists(D("sub/f0.jpg")) && std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
    swapped = rename(D("sub").c_str(), tmp_.Sub("moved").c_str()) == 0 &&
              symlink(outside.c_str(), D("sub").c_str()) == 0;
  });
  EXPECT_TRUE(DeleteTree(D()));
  swapper.join();
  ASSERT_TRUE(swapped);
  int left = 0;
  for (int i = 0; i < kFiles; ++i)
    left += Exists(outside + "/f" + std::to_string(i) + ".jpg");
  EXPECT_EQ(left, kFiles);
  EXPECT_TRUE(std::filesystem::is_symlink(D("sub")));
}

// The entries of `dir` whose names begin with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir,
                                           const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

using DiscardTreeTest = DeleteTreeTest;

TEST_F(DiscardTreeTest, WholeTreeLeavesItsNameAtOnce) {
  MakePageSet();
  // What the deletion keeps goes aside with the rest, never stays under the
  // tree's name.
  WriteFileOrDie(D("TempImages/keep.png"), "keep");
  ASSERT_EQ(chmod(D("TempImages/keep.png").c_str(), 0444), 0);
  EXPECT_TRUE(DiscardTree(D()));
  EXPECT_FALSE(Exists(D()));
  const std::vector<std::string> aside =
      NamesStartingWith(tmp_.path(), "D.deleting-");
  ASSERT_EQ(aside.size(), 1u);
  const std::string kept = tmp_.Sub(aside[0]);
  EXPECT_EQ(ReadFileOrDie(kept + "/TempImages/keep.png"), "keep");
  EXPECT_FALSE(Exists(kept + "/0.html"));
  EXPECT_FALSE(Exists(kept + "/TempImages/main.css"));
}

TEST_F(DiscardTreeTest, LeftoversOfDiscardsCutShortGoAtTheNextOne) {
  for (const char* leftover : {"D.deleting-aaaaaa", "E.deleting-bbbbbb"}) {
    MakeDir(tmp_.Sub(leftover));
    MakeDir(tmp_.Sub(leftover) + "/0");
    WriteFileOrDie(tmp_.Sub(leftover) + "/0.html", "half");
  }
  WriteFileOrDie(tmp_.Sub("D.deleting-file"), "not a folder");
  MakeDir(tmp_.Sub("other"));
  // Also when the tree itself is missing.
  EXPECT_TRUE(DiscardTree(D()));
  EXPECT_EQ(NamesStartingWith(tmp_.path(), "D.deleting-"),
            std::vector<std::string>{"D.deleting-file"});
  EXPECT_TRUE(NamesStartingWith(tmp_.path(), "E.deleting-").empty());
  EXPECT_TRUE(IsDir(tmp_.Sub("other")));
}

TEST_F(DiscardTreeTest, WhatIsNotADirectoryStaysUntouched) {
  const std::string outside = tmp_.Sub("outside");
  MakeDir(outside);
  WriteFileOrDie(outside + "/precious.html", "precious");
  struct Row {
    const char* name;
    std::function<void()> make;
    int error;
  } rows[] = {
      {"link to a folder",
       [&] { ASSERT_EQ(symlink(outside.c_str(), D().c_str()), 0); }, ELOOP},
      {"plain file", [&] { WriteFileOrDie(D(), "file"); }, ENOTDIR},
      {"fifo", [&] { ASSERT_EQ(mkfifo(D().c_str(), 0600), 0); }, ENOTDIR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.make();
    errno = 0;
    EXPECT_FALSE(DiscardTree(D()));
    EXPECT_EQ(errno, r.error);
    EXPECT_TRUE(Exists(D()));
    EXPECT_TRUE(NamesStartingWith(tmp_.path(), "D.deleting-").empty());
    ASSERT_EQ(unlink(D().c_str()), 0);
  }
  EXPECT_EQ(ReadFileOrDie(outside + "/precious.html"), "precious");
}

// The cases of OpenInFolder in the folder `top`: for each, what was
// wrong, or "" when every case came out as it should.
std::string OpenInFolderMismatches(const std::string& top) {
  const ScopedFd parent(open(top.c_str(), O_RDONLY | O_DIRECTORY));
  const struct {
    const char* folder;
    const char* name;
    int error;  // 0: opens, and reads "inside"
  } kCases[] = {
      {"d", "f", 0},
      {"d", "missing", ENOENT},
      {"missing", "f", ENOENT},
      {"d", "link_to_f", ELOOP},
      {"link_to_d", "f", ELOOP},
      {"file", "f", ENOTDIR},
  };
  std::string wrong;
  for (const auto& c : kCases) {
    errno = 0;
    const ScopedFd fd = OpenInFolder(parent.get(), c.folder, c.name, O_RDONLY);
    const int error = fd.valid() ? 0 : errno;
    char buf[16] = {};
    if (error != c.error ||
        (fd.valid() && (read(fd.get(), buf, sizeof buf - 1) != 6 ||
                        strcmp(buf, "inside") != 0 ||
                        !(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC))))
      wrong += std::string(c.folder) + "/" + c.name + ": errno " +
               std::to_string(error) + " (" + strerror(error) + "); ";
  }
  return wrong;
}

class OpenInFolderTest : public ::testing::Test {
 protected:
  OpenInFolderTest() {
    MakeDir(tmp_.Sub("d"));
    WriteFileOrDie(tmp_.Sub("d/f"), "inside");
    WriteFileOrDie(tmp_.Sub("file"), "");
    EXPECT_EQ(symlink("f", tmp_.Sub("d/link_to_f").c_str()), 0);
    EXPECT_EQ(symlink("d", tmp_.Sub("link_to_d").c_str()), 0);
  }
  TempDir tmp_;
};

TEST_F(OpenInFolderTest, OpensTheEntryAndNoLinkOnTheWay) {
  EXPECT_EQ(OpenInFolderMismatches(tmp_.path()), "");
}

// Where the kernel refuses openat2 (an older one, a sandbox's filter), the
// two steps give the same: a child process whose filter makes the call
// fail as a kernel without it does.
TEST_F(OpenInFolderTest, TheSameWithoutOpenat2) {
  const std::optional<std::string> result = TextFromChild([this] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {.len = sizeof filter / sizeof filter[0],
                          .filter = filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      return "no filter: " + std::string(strerror(errno));
    if (syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 ||
        errno != ENOSYS)
      return std::string("the filter let openat2 through");
    return OpenInFolderMismatches(tmp_.path());
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "");
}

}  // namespace
