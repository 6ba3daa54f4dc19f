// A client that holds the Wayland idle-inhibit protocol on a window of its
// own, as a video player does: it maps a small xdg toplevel, then reads
// commands from standard input, one a line, and answers each with "OK"
// once the compositor has handled it (or "ERROR" for a line it does not
// know):
//   inhibit   an idle inhibitor on the window
//   release   that inhibitor destroyed
// It ends at the end of its input. Exit status 1 when the compositor is not
// there or lacks a protocol it needs.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

struct Globals {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  zwp_idle_inhibit_manager_v1* inhibit_manager = nullptr;
  bool configured = false;
};

template <typename T>
void Bind(wl_registry* registry, uint32_t name, const char* interface,
          const wl_interface* wanted, T** out) {
  if (std::strcmp(interface, wanted->name) == 0 && !*out)
    *out = static_cast<T*>(wl_registry_bind(registry, name, wanted, 1));
}

void OnGlobal(void* data, wl_registry* registry, uint32_t name,
              const char* interface, uint32_t) {
  auto* g = static_cast<Globals*>(data);
  Bind(registry, name, interface, &wl_compositor_interface, &g->compositor);
  Bind(registry, name, interface, &wl_shm_interface, &g->shm);
  Bind(registry, name, interface, &xdg_wm_base_interface, &g->wm_base);
  Bind(registry, name, interface, &zwp_idle_inhibit_manager_v1_interface,
       &g->inhibit_manager);
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnPing(void*, xdg_wm_base* wm_base, uint32_t serial) {
  xdg_wm_base_pong(wm_base, serial);
}

constexpr xdg_wm_base_listener kWmBaseListener = {OnPing};

void OnSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Globals*>(data)->configured = true;
}

constexpr xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

void OnToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void OnToplevelClose(void*, xdg_toplevel*) {}

constexpr xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure,
                                                     OnToplevelClose};

// A white buffer of `width` x `height`.
wl_buffer* WhiteBuffer(wl_shm* shm, int width, int height) {
  int stride = width * 4, size = stride * height;
  int fd = memfd_create("talvenna-idle-inhibitor", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) < 0) return nullptr;
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return nullptr;
  std::memset(pixels, 0xff, size);
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  close(fd);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride,
                                                WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  return buffer;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "idle_inhibitor: no Wayland compositor\n");
    return 1;
  }
  Globals g;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &g);
  wl_display_roundtrip(display);
  if (!g.compositor || !g.shm || !g.wm_base || !g.inhibit_manager) {
    std::fprintf(stderr,
                 "idle_inhibitor: the compositor lacks wl_compositor, wl_shm, "
                 "xdg_wm_base or %s\n",
                 zwp_idle_inhibit_manager_v1_interface.name);
    return 1;
  }
  xdg_wm_base_add_listener(g.wm_base, &kWmBaseListener, nullptr);
  wl_surface* surface = wl_compositor_create_surface(g.compositor);
  xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(g.wm_base, surface);
  xdg_surface_add_listener(shell_surface, &kSurfaceListener, &g);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell_surface);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, nullptr);
  xdg_toplevel_set_title(toplevel, "idle inhibitor");
  wl_surface_commit(surface);
  while (!g.configured) {
    if (wl_display_dispatch(display) < 0) return 1;
  }
  wl_buffer* buffer = WhiteBuffer(g.shm, 64, 64);
  if (!buffer) {
    std::perror("idle_inhibitor: buffer");
    return 1;
  }
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_commit(surface);
  if (wl_display_roundtrip(display) < 0) return 1;

  zwp_idle_inhibitor_v1* inhibitor = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "inhibit" && !inhibitor) {
      inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(
          g.inhibit_manager, surface);
    } else if (line == "release" && inhibitor) {
      zwp_idle_inhibitor_v1_destroy(inhibitor);
      inhibitor = nullptr;
    } else {
      std::cout << "ERROR" << std::endl;
      continue;
    }
    if (wl_display_roundtrip(display) < 0) return 1;
    std::cout << "OK" << std::endl;
  }
  wl_display_disconnect(display);
  return 0;
}
