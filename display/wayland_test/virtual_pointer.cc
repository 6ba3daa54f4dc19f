// A pointer for tests on a compositor whose seat has no devices: it creates
// one virtual pointer on the default seat (the wlroots virtual-pointer
// protocol, or KWin's fake input, which KWin offers only to clients it
// lets through its permission check), then reads commands
// from standard input, one a line, and answers each with "OK" once the
// compositor has handled it (or "ERROR" for a line it does not know):
//   abs X Y W H   the pointer to X, Y of a W x H layout (KWin takes X, Y
//                 as they are)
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

#include "fake-input-client-protocol.h"
#include "virtual-pointer-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  org_kde_kwin_fake_input* fake_input = nullptr;
};

// Its absolute motion is the one request this client needs that came
// after the first version.
constexpr uint32_t kFakeInputVersion = 3;

void OnGlobal(void* data, wl_registry* registry, uint32_t name,
              const char* interface, uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
    globals->seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface,
                         zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->manager =
        static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) ==
                 0 &&
             version >= kFakeInputVersion) {
    globals->fake_input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface,
                         kFakeInputVersion));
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
  zwlr_virtual_pointer_v1* pointer = nullptr;
  if (globals.manager) {
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
        globals.manager, globals.seat);
  } else if (globals.fake_input) {
    org_kde_kwin_fake_input_authenticate(globals.fake_input, "Talvenna tests",
                                         "pointer input for a test");
  } else {
    std::fprintf(stderr,
                 "virtual_pointer: the compositor has neither %s nor %s\n",
                 zwlr_virtual_pointer_manager_v1_interface.name,
                 org_kde_kwin_fake_input_interface.name);
    return 1;
  }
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
      if (pointer) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, time_ms, x, y, w, h);
      } else {
        org_kde_kwin_fake_input_pointer_motion_absolute(
            globals.fake_input, wl_fixed_from_int(x), wl_fixed_from_int(y));
      }
    } else if (command == "move" && in >> dx >> dy) {
      if (pointer) {
        zwlr_virtual_pointer_v1_motion(pointer, time_ms, wl_fixed_from_int(dx),
                                       wl_fixed_from_int(dy));
      } else {
        org_kde_kwin_fake_input_pointer_motion(
            globals.fake_input, wl_fixed_from_int(dx), wl_fixed_from_int(dy));
      }
    } else {
      std::cout << "ERROR" << std::endl;
      continue;
    }
    if (pointer) zwlr_virtual_pointer_v1_frame(pointer);
    if (wl_display_roundtrip(display) < 0) return 1;
    std::cout << "OK" << std::endl;
  }
  wl_display_disconnect(display);
  return 0;
}
