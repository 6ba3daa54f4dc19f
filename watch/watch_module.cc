#include "watch/watch_module.h"

#include "watch/watch.h"

extern "C" __attribute__((visibility("default"))) int TalvennaRunWatch(
    const char* app_name, unsigned timeout_ms) {
  return RunWatch(app_name, timeout_ms);
}
