// The watch: waits until the user has been idle for the watch time, runs
// the saver on every monitor, and waits again once the saver has ended.
// What a user sees of it (its sources, the inhibitors it honours, one watch
// per user and display) is README's "The idle watch". Here: idleness comes
// from an IdleSource (watch/idle_source.h) and inhibitors from Inhibitors
// (watch/inhibitors.h), never by polling; the saver is the running
// executable with `/s`, ended with SIGTERM at the first input, since on
// Wayland a client hears no input outside its own surfaces; the one watch
// per display holds an flock on talvenna-saver-watch-<display>.lock in
// $XDG_RUNTIME_DIR.
//
// Thread: the main thread, whose default GLib main context it runs; it
// never initialises a toolkit nor opens a window of its own.
#ifndef TALVENNA_WATCH_WATCH_H_
#define TALVENNA_WATCH_WATCH_H_

#include <glib.h>

#include <string>
#include <vector>

#include "watch/idle_source.h"
#include "watch/inhibitors.h"

// The rules of the watch, told by its idle source and its inhibitors,
// which RunWatch opens for the desktop and a test makes itself. An idle
// time that ends while inhibited starts nothing; when the last inhibitor
// goes, the saver starts after a whole watch time more without input. It
// starts `saver`, a program by its absolute path (PATH is not searched)
// and its arguments, with no shell, and reaps it; at most one runs.
//
// Ownership: the owner of the source and the inhibitors keeps them, and
// destroys them before the watch.
class Watch : public IdleSource::Delegate, public Inhibitors::Delegate {
 public:
  Watch(const std::string& app_name, std::vector<std::string> saver,
        unsigned timeout_ms);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Borrowed; null (the default) is a session without inhibitors.
  void set_inhibitors(Inhibitors* inhibitors) { inhibitors_ = inhibitors; }

  // Runs the default main context, ending with SIGTERM or SIGINT as Stop(0)
  // does, until Stop's status is returned.
  int Run();
  // Ends the run with `status`, with SIGTERM to the saver, once a saver it
  // started has ended; no saver starts after it.
  void Stop(int status);

  bool saver_running() const { return saver_pid_ != 0; }
  int saver_pid() const { return saver_pid_; }

  void OnIdle() override;
  void OnActive() override;
  void OnLost(const std::string& reason) override;
  void OnInhibitionChanged() override;

 private:
  bool Inhibited() const;
  void CancelRecheck();
  void StartSaver();
  static void OnSaverEnded(GPid pid, int status, gpointer data);
  static gboolean OnRecheck(gpointer data);
  static gboolean OnStopSignal(gpointer data);

  const std::string app_name_;
  std::vector<std::string> saver_;
  const unsigned timeout_ms_;
  GMainLoop* const loop_;
  Inhibitors* inhibitors_ = nullptr;
  bool idle_ = false;
  bool stopping_ = false;
  int status_ = 0;
  GPid saver_pid_ = 0;
  guint recheck_ = 0;
};

// Runs the watch with a watch time of `timeout_ms` until SIGTERM or SIGINT
// (which also end a saver it started, and then return 0) or until its idle
// source is lost (1). Returns 1 at once, with one line
// "<app_name>: <reason>" on standard error, when no idle source or lock
// can be had.
int RunWatch(const std::string& app_name, unsigned timeout_ms);

#endif  // TALVENNA_WATCH_WATCH_H_
