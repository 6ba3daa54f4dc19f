#include "watch/idle_source.h"

std::unique_ptr<IdleSource> OpenWaylandIdle(unsigned, IdleSource::Delegate*,
                                            std::string* err) {
  *err = "no Wayland idle protocol";
  return nullptr;
}
