// A pointer for tests on a wlroots compositor whose seat has no devices:
// it creates one virtual pointer on the default seat, then reads commands
// from standard input, one a line, and answers each with "OK" once the
// compositor has handled it (or "ERROR" for a line it does not know):
//   abs X Y W H   the pointer to X, Y of a W x H layout
//   move DX DY    the pointer moved by DX, DY pixels
// It ends at the end of its input. Exit status 1 when the compositor is not
// there or offers no virtual pointers.
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "virtual-pointer-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name,
              const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
    globals->seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface,
                         zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->manager =
        static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "virtual_pointer: no Wayland compositor\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (!globals.manager) {
    std::fprintf(stderr, "virtual_pointer: the compositor has no %s\n",
                 zwlr_virtual_pointer_manager_v1_interface.name);
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager,
                                                             globals.seat);
  // Events carry a time; one that grows with each command is all that
  // clients look at.
  uint32_t time_ms = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    uint32_t x, y, w, h;
    int dx, dy;
    time_ms += 10;
    if (command == "abs" && in >> x >> y >> w >> h) {
      zwlr_virtual_pointer_v1_motion_absolute(pointer, time_ms, x, y, w, h);
    } else if (command == "move" && in >> dx >> dy) {
      zwlr_virtual_pointer_v1_motion(pointer, time_ms, wl_fixed_from_int(dx),
                                     wl_fixed_from_int(dy));
    } else {
      std::cout << "ERROR" << std::endl;
      continue;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    if (wl_display_roundtrip(display) < 0) return 1;
    std::cout << "OK" << std::endl;
  }
  wl_display_disconnect(display);
  return 0;
}
