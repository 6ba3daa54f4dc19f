// The watch time of `talvenna-saver --watch [MINUTES]` (watch/watch.h).
//
// Thread: any; nothing is kept between calls.
#ifndef TALVENNA_APP_WATCH_TIME_H_
#define TALVENNA_APP_WATCH_TIME_H_

#include <string>

// The watch time without MINUTES: two minutes of no input, before a stock
// GNOME dims the screen (at half its idle delay of five minutes) and a
// stock Plasma dims it and locks (at five minutes); README, "The idle
// watch", says how the two meet.
inline constexpr unsigned kDefaultWatchMs = 2 * 60 * 1000;

// Sets `*ms` to the watch time that `minutes` gives: a decimal number of
// minutes from 0.01 to 1440 (a day), "0.05" or "10" say, read the same in
// every locale. On false `*ms` is unchanged.
bool ParseWatchMinutes(const std::string& minutes, unsigned* ms);

#endif  // TALVENNA_APP_WATCH_TIME_H_
