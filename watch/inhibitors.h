// Inhibitors: whether something on the session bus holds idleness back,
// so that the watch starts no saver.
//
// Two kinds count:
// - gnome-session's idle inhibitors (org.gnome.SessionManager
//   IsInhibited(8)), asked afresh whenever it adds or removes one, while
//   that name has an owner;
// - org.freedesktop.ScreenSaver Inhibit(application, reason) calls, which
//   it serves itself at /org/freedesktop/ScreenSaver and /ScreenSaver
//   while no other program owns that name (once another owns it, the
//   calls are that program's). A cookie counts until its caller's
//   UnInhibit of it or until the caller leaves the bus; an UnInhibit of a
//   cookie that another caller holds, or that is unknown, does nothing.
//
// Ownership: borrows `bus` and the delegate, which outlive it.
// Thread: the thread of the main context that the bus connection calls
// back on.
#ifndef TALVENNA_WATCH_INHIBITORS_H_
#define TALVENNA_WATCH_INHIBITORS_H_

#include <gio/gio.h>

#include <map>
#include <string>

class Inhibitors {
 public:
  class Delegate {
   public:
    // inhibited() may have changed.
    virtual void OnInhibitionChanged() = 0;

   protected:
    ~Delegate() = default;
  };

  Inhibitors(GDBusConnection* bus, Delegate* delegate);
  ~Inhibitors();
  Inhibitors(const Inhibitors&) = delete;
  Inhibitors& operator=(const Inhibitors&) = delete;

  bool inhibited() const { return session_inhibited_ || !cookies_.empty(); }

 private:
  static void OnSessionAppeared(GDBusConnection*, const char*, const char*,
                                gpointer);
  static void OnSessionVanished(GDBusConnection*, const char*, gpointer);
  static void OnSessionSignal(GDBusConnection*, const char*, const char*,
                              const char*, const char*, GVariant*, gpointer);
  static void OnSessionAnswer(GObject*, GAsyncResult*, gpointer);
  void AskSession();
  void SetSessionInhibited(bool inhibited);

  static void OnNameAcquired(GDBusConnection*, const char*, gpointer);
  static void OnNameLost(GDBusConnection*, const char*, gpointer);
  static void OnMethodCall(GDBusConnection*, const char* sender, const char*,
                           const char*, const char* method, GVariant*,
                           GDBusMethodInvocation*, gpointer);
  static void OnCallerVanished(GDBusConnection*, const char* name, gpointer);
  void Unregister();
  // Drops every cookie for which `drop` is true, and the callers left
  // with none, and tells the delegate when that ends the inhibition.
  template <typename Pred>
  void DropCookies(Pred drop);

  GDBusConnection* const bus_;
  Delegate* const delegate_;
  GCancellable* const cancel_;
  guint session_watch_ = 0;
  guint session_signals_ = 0;
  bool session_inhibited_ = false;
  guint owner_id_ = 0;
  guint objects_[2] = {0, 0};
  guint32 last_cookie_ = 0;
  std::map<guint32, std::string> cookies_;  // cookie -> its caller
  std::map<std::string, guint> callers_;    // caller -> its name watch
};

#endif  // TALVENNA_WATCH_INHIBITORS_H_
