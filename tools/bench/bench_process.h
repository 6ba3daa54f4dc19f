// A program run as a whole process for the benchmarks that time programs
// from outside: its wall time and the CPU time of its process tree. Header
// only: tools/bench builds every .cc as a program.
#ifndef TALVENNA_TOOLS_BENCH_BENCH_PROCESS_H_
#define TALVENNA_TOOLS_BENCH_BENCH_PROCESS_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/bench/bench_site.h"

extern char** environ;

struct ProcessRun {
  double wall_seconds = 0;
  double user_seconds = 0;  // of the process and every child it waited for
  double sys_seconds = 0;
  double cpu_seconds() const { return user_seconds + sys_seconds; }
};

inline double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; }

// Runs `args` (a program found on PATH when args[0] has no slash) in this
// process's environment with standard input from the file `input` (or
// /dev/null), waits for it and returns its figures; exits when it cannot start
// or ends other than with status 0, which would make the figures meaningless.
inline ProcessRun RunProcess(std::vector<std::string> args,
                             const std::string& input = "") {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                   input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int status = 0;
  rusage usage = {};
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) !=
          0 ||
      wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed\n", argv[0]);
    exit(1);
  }
  const ProcessRun run = {.wall_seconds = SecondsSince(t0),
                          .user_seconds = Seconds(usage.ru_utime),
                          .sys_seconds = Seconds(usage.ru_stime)};
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

#endif  // TALVENNA_TOOLS_BENCH_BENCH_PROCESS_H_
