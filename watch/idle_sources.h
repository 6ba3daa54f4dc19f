// The idle sources of GNOME and of X11 (watch/idle_source.h). Each opens
// with a timeout of `timeout_ms` and the delegate it reports to; null with
// `*err` set on one line when its service cannot be had, and the delegate
// is not called then.
#ifndef TALVENNA_WATCH_IDLE_SOURCES_H_
#define TALVENNA_WATCH_IDLE_SOURCES_H_

#include <gio/gio.h>

#include <memory>
#include <string>

#include "watch/idle_source.h"

// mutter's idle monitor, org.gnome.Mutter.IdleMonitor on `bus` (borrowed,
// outliving the source), at its core object: an idle watch for the
// timeout and a user-active watch after each time it fires. Null when the
// name has no owner. OnLost when the name's owner goes.
std::unique_ptr<IdleSource> OpenMutterIdle(GDBusConnection* bus,
                                           unsigned timeout_ms,
                                           IdleSource::Delegate* delegate,
                                           std::string* err);

// The X server named by DISPLAY: alarms on its XSync IDLETIME counter, a
// positive transition at the timeout and, after it, a negative one, over a
// connection of its own whose descriptor the main context watches. Null
// when no server can be reached or it has no such counter.
std::unique_ptr<IdleSource> OpenXSyncIdle(unsigned timeout_ms,
                                          IdleSource::Delegate* delegate,
                                          std::string* err);

#endif  // TALVENNA_WATCH_IDLE_SOURCES_H_
