// Support shared by the display tests: waiting in the main loop, the web
// processes and the message boxes of the test (gui/test_support.h). Header
// only; it needs nothing of tests/.
#ifndef TALVENNA_DISPLAY_TEST_SUPPORT_H_
#define TALVENNA_DISPLAY_TEST_SUPPORT_H_

#include <gtk/gtk.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/test_support.h"

// Runs the main loop until `done` gives true or `ms` have passed; gives
// `done`'s last answer. Windows, timers and input are served meanwhile.
inline bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// The web processes that this process has started and that still run: one
// that has ended and is only waiting to be reaped does not count.
inline std::vector<pid_t> WebProcesses() {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
      continue;
    if (ppid == getpid() && state != 'Z' &&
        comm.rfind("WebKitWebProces", 0) == 0)
      pids.push_back(std::stoi(entry.path().filename().string()));
  }
  return pids;
}

// Answers every message box there is with OK every `interval_ms` until the
// source that this returns is removed: should a box hold its caller up in
// a loop of its own, the test then fails instead of hanging.
inline guint AnswerBoxesNowAndThen(guint interval_ms) {
  return g_timeout_add(
      interval_ms,
      [](gpointer) -> gboolean {
        for (GtkWidget* box : MessageBoxes())
          gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

#endif  // TALVENNA_DISPLAY_TEST_SUPPORT_H_
