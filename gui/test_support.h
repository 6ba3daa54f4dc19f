// Support shared by the tests of the windows: the message boxes of the
// process. Header only; it needs nothing of tests/.
#ifndef TALVENNA_GUI_TEST_SUPPORT_H_
#define TALVENNA_GUI_TEST_SUPPORT_H_

#include <gtk/gtk.h>

#include <vector>

// The message boxes of the process, shown or not.
inline std::vector<GtkWidget*> MessageBoxes() {
  std::vector<GtkWidget*> boxes;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data)) boxes.push_back(GTK_WIDGET(l->data));
  g_list_free(windows);
  return boxes;
}

#endif  // TALVENNA_GUI_TEST_SUPPORT_H_
