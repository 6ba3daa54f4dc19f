// The idle watch as a module of its own (app/windowed_modes.h), which the
// program loads only for --watch, so that a watch running all session long
// maps no toolkit, and -D no display library.
//
// This header is all that the start-up sees of the module: its file name
// and its one entry point. It holds no toolkit type.
#ifndef TALVENNA_WATCH_WATCH_MODULE_H_
#define TALVENNA_WATCH_WATCH_MODULE_H_

inline constexpr char kWatchModule[] = "talvenna-watch.so";

// Runs the watch, as RunWatch of watch/watch.h, and returns the program's
// exit status.
extern "C" int TalvennaRunWatch(const char* app_name, unsigned timeout_ms);

#endif  // TALVENNA_WATCH_WATCH_MODULE_H_
