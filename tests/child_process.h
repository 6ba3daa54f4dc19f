// Runs a piece of a test in a child process of its own, for what may not
// happen to the test program itself: a seccomp filter, a cap on memory.
#ifndef TALVENNA_TESTS_CHILD_PROCESS_H_
#define TALVENNA_TESTS_CHILD_PROCESS_H_

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

// Forks, runs `body` in the child and hands its text back to the parent,
// which waits for the child. Returns nullopt when the child could not be
// started or did not end with status 0 (it crashed, or wrote only part of
// its text). The child ends with _exit and runs no test teardown.
inline std::optional<std::string> TextFromChild(
    const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(ends[0]);
    const std::string text = body();
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = write(ends[1], text.data() + sent, text.size() - sent);
      if (n <= 0) _exit(1);
      sent += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(ends[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  return text;
}

#endif  // TALVENNA_TESTS_CHILD_PROCESS_H_
