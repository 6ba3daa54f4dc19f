// The load at the site from many savers that came back in the same minute
// (a power cut, machines going idle at the same hour), over one day,
// simulated with the session's own rule for the wait between updates
// (core/saver_session.h): once with each download period exact, as the
// saver had it, and once drawn as UpdatePeriodMs draws it.
//
// The model: 10 000 savers start at moments spread evenly over one minute;
// each updates 10 ms after its start and then one drawn period after each
// update ended; every update succeeds. An update makes 102 requests (the
// feed, the template and 100 pictures) spread evenly over its cycle time,
// which is a saver's own (its line and machine: drawn once per saver,
// log-uniform between 5 and 60 s) times 0.8 to 1.2 drawn afresh for each
// cycle. The random numbers come from a fixed seed, so every run prints the
// same figures.
//
//   build/tools/bench/bench_spread [savers] [download period in s]
//
// Prints the peak requests per minute of each hour, with and without the
// spread, then for the whole day the mean, the peak and peak ÷ mean, and
// the same from the second period on (the first is the power cut itself,
// which no rule after it can change).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/saver_session.h"

namespace {

constexpr int kRequestsPerCycle = 102;
constexpr int kMinutes = 24 * 60;
constexpr double kFirstUpdateSeconds = 0.010;

// Requests per minute of the day at the site for `savers` savers on
// `period` seconds, with the spread when `spread`.
std::vector<double> RequestsPerMinute(int savers, int32_t period, bool spread) {
  std::mt19937_64 engine(20260101);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> minutes(kMinutes, 0.0);
  for (int s = 0; s < savers; ++s) {
    const double start = 60.0 * s / savers;
    const double line = 5.0 * std::pow(60.0 / 5.0, unit(engine));
    for (double at = start + kFirstUpdateSeconds; at < kMinutes * 60.0;) {
      const double cycle = line * (0.8 + 0.4 * unit(engine));
      for (int k = 0; k < kRequestsPerCycle; ++k) {
        const double t = at + cycle * (k + 0.5) / kRequestsPerCycle;
        if (t < kMinutes * 60.0) minutes[static_cast<int>(t / 60.0)] += 1;
      }
      const int wait_ms = spread ? UpdatePeriodMs(period, unit(engine))
                                 : DownloadPeriodMs(period);
      at += cycle + wait_ms / 1000.0;
    }
  }
  return minutes;
}

double Peak(const std::vector<double>& v, int from, int to) {
  return *std::max_element(v.begin() + from, v.begin() + to);
}

double Mean(const std::vector<double>& v, int from, int to) {
  double sum = 0;
  for (int i = from; i < to; ++i) sum += v[i];
  return sum / (to - from);
}

}  // namespace

int main(int argc, char** argv) {
  const int savers = argc > 1 ? atoi(argv[1]) : 10000;
  const int32_t period = argc > 2 ? atoi(argv[2]) : 7200;
  if (savers <= 0 || period <= 0) {
    fprintf(stderr, "usage: bench_spread [savers] [download period in s]\n");
    return 1;
  }
  const std::vector<double> exact = RequestsPerMinute(savers, period, false);
  const std::vector<double> drawn = RequestsPerMinute(savers, period, true);

  printf(
      "%d savers started within one minute, download period %d s, %d "
      "requests per update\n",
      savers, period, kRequestsPerCycle);
  printf("peak requests per minute, by hour of the day:\n");
  printf("  hour   exact period   period within 5 %%\n");
  for (int h = 0; h < 24; ++h)
    printf("  %4d %14.0f %19.0f\n", h, Peak(exact, h * 60, h * 60 + 60),
           Peak(drawn, h * 60, h * 60 + 60));

  // From the second period on: minute `period` / 60 to the end of the day.
  const int second = std::min(kMinutes - 1, static_cast<int>(period / 60));
  const struct {
    const char* name;
    const std::vector<double>& v;
  } runs[] = {{"exact period", exact}, {"period within 5 %", drawn}};
  for (const auto& run : runs) {
    const double mean = Mean(run.v, 0, kMinutes);
    const double peak = Peak(run.v, 0, kMinutes);
    const double late_mean = Mean(run.v, second, kMinutes);
    const double late_peak = Peak(run.v, second, kMinutes);
    printf(
        "%s: day mean %.0f/min, peak %.0f/min, peak/mean %.1f; "
        "after the first period mean %.0f/min, peak %.0f/min\n",
        run.name, mean, peak, peak / mean, late_mean, late_peak);
    printf("%s: peak/mean after the first period: %.1f\n", run.name,
           late_peak / late_mean);
  }
  return 0;
}
