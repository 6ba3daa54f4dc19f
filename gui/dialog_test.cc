#include "gui/dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "res/resources.h"

namespace {

// An icon of _NET_WM_ICON: ARGB pixels, row by row.
using Pixels = std::vector<unsigned long>;

// The icons that the X server holds for the window of `widget`, by width
// and height.
std::map<std::pair<int, int>, Pixels> WindowIcons(GtkWidget* widget) {
  std::map<std::pair<int, int>, Pixels> icons;
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkAtom type;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!window ||
      !gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_ICON"),
                        gdk_atom_intern_static_string("CARDINAL"), 0, G_MAXLONG,
                        FALSE, &type, &format, &length, &data))
    return icons;
  // Format 32 comes as longs, of which the low 32 bits count: width,
  // height, then the pixels, per icon.
  const auto* longs = reinterpret_cast<const unsigned long*>(data);
  const size_t count = format == 32 ? length / sizeof(long) : 0;
  for (size_t at = 0; at + 2 <= count;) {
    const unsigned long w = longs[at], h = longs[at + 1];
    if (at + 2 + w * h > count) break;
    Pixels& pixels = icons[{int(w), int(h)}];
    for (unsigned long i = 0; i < w * h; ++i)
      pixels.push_back(longs[at + 2 + i] & 0xffffffff);
    at += 2 + w * h;
  }
  g_free(data);
  return icons;
}

// The bundled icon of `size` pixels, as _NET_WM_ICON holds it.
Pixels BundledIcon(int size) {
  const std::string path = std::string(kIconThemeResourceDir) + "/" +
                           std::to_string(size) + "x" + std::to_string(size) +
                           "/apps/" + kIconName + ".png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
  Pixels pixels;
  if (!pixbuf) return pixels;
  const int n = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* row = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf);
       ++y, row += gdk_pixbuf_get_rowstride(pixbuf))
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guchar* p = row + x * n;
      const unsigned long a = n == 4 ? p[3] : 0xff;
      pixels.push_back(a << 24 | p[0] << 16 | p[1] << 8 | p[2]);
    }
  g_object_unref(pixbuf);
  return pixels;
}

TEST(OpenDisplayTest, EveryWindowCarriesTheProgramsIconFromTheBundle) {
  ASSERT_NE(getenv("DISPLAY"), nullptr)
      << "the window tests need an X display: run them under xvfb-run";
  ASSERT_TRUE(OpenDisplay("talvenna-saver"));
  EXPECT_STREQ(gtk_window_get_default_icon_name(), kIconName);

  // A dialog of the kind the saver window and the settings dialog are,
  // and a message box over it, as the "Unexpected Command" box is.
  CDialog dialog(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* box =
      gtk_message_dialog_new(dialog.GetWindow(), GTK_DIALOG_DESTROY_WITH_PARENT,
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK, "Beep");
  const struct {
    const char* what;
    GtkWidget* window;
  } rows[] = {{"a dialog", GTK_WIDGET(dialog.GetWindow())},
              {"a message box", box}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    gtk_widget_show_all(row.window);
    ASSERT_TRUE(gtk_widget_get_realized(row.window));
    gdk_display_sync(gdk_display_get_default());
    const auto icons = WindowIcons(row.window);
    for (int size : {16, 32, 48, 64, 128, 256}) {
      SCOPED_TRACE(size);
      auto it = icons.find({size, size});
      ASSERT_NE(it, icons.end()) << "no icon of this size";
      const Pixels bundled = BundledIcon(size);
      ASSERT_EQ(bundled.size(), size_t(size * size)) << "in the bundle";
      EXPECT_TRUE(it->second == bundled) << "the bundle's icon";
    }
  }
}

}  // namespace
