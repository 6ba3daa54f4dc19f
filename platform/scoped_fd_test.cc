#include "platform/scoped_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "tests/temp_dir.h"

namespace {

// A descriptor of the test's own, for an object to take over.
int OpenNull() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ScopedFdTest, ClosesWhatItHoldsWhenItGoesAndLeavesErrnoAsItWas) {
  const int fd = OpenNull();
  {
    const ScopedFd held(fd);
    EXPECT_TRUE(held.valid());
    EXPECT_EQ(held.get(), fd);
    errno = EACCES;
  }
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(IsOpen(fd));
}

TEST(ScopedFdTest, MovingHandsTheDescriptorOnAndAssigningClosesTheOldOne) {
  const int first = OpenNull();
  const int second = OpenNull();
  ScopedFd target;
  {
    ScopedFd source(first);
    target = std::move(source);
    EXPECT_FALSE(source.valid());
    EXPECT_EQ(source.get(), -1);
  }
  EXPECT_TRUE(IsOpen(first));
  ScopedFd constructed(std::move(target));
  EXPECT_EQ(target.get(), -1);
  EXPECT_EQ(constructed.get(), first);
  errno = EACCES;
  constructed = ScopedFd(second);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_TRUE(IsOpen(second));
  EXPECT_EQ(constructed.get(), second);
}

TEST(ScopedFdTest, ANegativeValueHoldsNone) {
  for (const int fd : {-1, -2, AT_FDCWD}) {
    SCOPED_TRACE(fd);
    const ScopedFd none(fd);
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.get(), -1);
  }
}

TEST(ScopedFdTest, CloseSaysWhetherTheCloseSucceededAndHoldsNoneAfter) {
  const int gone = OpenNull();
  ASSERT_EQ(close(gone), 0);
  struct Row {
    const char* name;
    int fd;
    bool closed;
    int error;  // when not closed
  } rows[] = {
      {"open descriptor", OpenNull(), true, 0},
      {"none", -1, true, 0},
      {"number no longer open", gone, false, EBADF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScopedFd held(r.fd);
    errno = 0;
    EXPECT_EQ(held.Close(), r.closed);
    if (!r.closed) {
      EXPECT_EQ(errno, r.error);
    }
    EXPECT_FALSE(held.valid());
    if (r.fd >= 0) {
      EXPECT_FALSE(IsOpen(r.fd));
    }
  }
}

TEST(ScopedFdTest, ReleaseHandsTheDescriptorOverOpen) {
  const int fd = OpenNull();
  {
    ScopedFd held(fd);
    EXPECT_EQ(held.release(), fd);
    EXPECT_FALSE(held.valid());
    EXPECT_EQ(held.release(), -1);
  }
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_EQ(close(fd), 0);
}

// `size` bytes that differ from their neighbours, so that a lost, doubled
// or reordered piece shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST(WriteAllTest, WritesEveryByteAndLeavesTheDescriptorOpen) {
  TempDir tmp;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string path = tmp.Sub("file");
    const ScopedFd file(
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    const std::string bytes = Pattern(size);
    EXPECT_TRUE(WriteAll(file.get(), bytes.data(), bytes.size()));
    EXPECT_TRUE(IsOpen(file.get()));
    EXPECT_EQ(ReadFileOrDie(path), bytes);
  }
}

volatile sig_atomic_t signals_caught = 0;
void CountSignal(int) { signals_caught = signals_caught + 1; }

// A reader that signals the writer twice before each time it empties the
// pipe: the signals find the writer blocked on a full pipe, and its
// write(2) returns short, or with EINTR when it had written nothing yet.
// The handler is installed without SA_RESTART, so that the kernel does not
// hide either from WriteAll.
TEST(WriteAllTest, GoesOnAfterSignalsCutItsWritesShort) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const ScopedFd read_end(ends[0]);
  ScopedFd write_end(ends[1]);
  struct sigaction counting = {}, old = {};
  counting.sa_handler = CountSignal;
  ASSERT_EQ(sigaction(SIGUSR1, &counting, &old), 0);
  signals_caught = 0;
  const std::string bytes = Pattern(size_t{1} << 20);
  const pthread_t writer = pthread_self();
  std::string received;
  std::thread reader([&] {
    char buf[1 << 16];
    for (;;) {
      // The first signal cuts a write short; the second finds the next
      // one blocked with nothing written.
      for (int i = 0; i < 2; ++i) {
        pthread_kill(writer, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const ssize_t n = read(read_end.get(), buf, sizeof buf);
      if (n <= 0) return;
      received.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_TRUE(WriteAll(write_end.get(), bytes.data(), bytes.size()));
  EXPECT_TRUE(write_end.Close());
  reader.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GT(signals_caught, 0);
  EXPECT_EQ(received, bytes);
}

TEST(WriteAllTest, FailsWithTheReasonOfTheFailedWrite) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("file"), "kept");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const ScopedFd unread(ends[1]);
  ASSERT_EQ(close(ends[0]), 0);
  // A write to a pipe without a reader raises SIGPIPE before it fails.
  struct sigaction ignoring = {}, old = {};
  ignoring.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignoring, &old), 0);
  struct Row {
    const char* name;
    std::function<ScopedFd()> open;
    int error;
  } rows[] = {
      {"full device",
       [] { return ScopedFd(open("/dev/full", O_WRONLY | O_CLOEXEC)); },
       ENOSPC},
      {"file open for reading only",
       [&] {
         return ScopedFd(open(tmp.Sub("file").c_str(), O_RDONLY | O_CLOEXEC));
       },
       EBADF},
      {"pipe without a reader", [&] { return ScopedFd(dup(unread.get())); },
       EPIPE},
  };
  const std::string bytes = Pattern(100);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ScopedFd fd = r.open();
    ASSERT_TRUE(fd.valid());
    errno = 0;
    EXPECT_FALSE(WriteAll(fd.get(), bytes.data(), bytes.size()));
    EXPECT_EQ(errno, r.error);
  }
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(ReadFileOrDie(tmp.Sub("file")), "kept");
}

}  // namespace
