// CWnd: what a child control needs of the dialog window that holds it.
//
// A dialog of the system is a GTK toplevel whose client area is a GtkFixed;
// each control is a child of that GtkFixed, placed at its template position
// with a size request, and known by its control id.
//
// Ownership: the dialog owns its window, its GtkFixed and every control in
// it; pointers returned here are borrowed and live as long as the window.
//
// Thread: the GTK main thread only.
#ifndef TALVENNA_GUI_WND_H_
#define TALVENNA_GUI_WND_H_

#include <gtk/gtk.h>

class CWnd {
 public:
  virtual ~CWnd() = default;

  // The dialog's toplevel window; null before it exists.
  virtual GtkWindow* GetWindow() const = 0;
  // The GtkFixed of the client area that holds the controls; null before
  // the window exists.
  virtual GtkFixed* GetClientArea() const = 0;
  // The control registered under `id`, or null.
  virtual GtkWidget* GetDlgItem(int id) const = 0;
  // Registers `widget` (a child of the client area, or null to forget the
  // id) under `id`, replacing what was registered there. Does not destroy
  // the widget that was registered before.
  virtual void SetDlgItem(int id, GtkWidget* widget) = 0;
  // A key press forwarded by a child control, the key-down message with
  // both parameters 0: the key itself is not passed on.
  virtual void OnKeyDown() = 0;
};

#endif  // TALVENNA_GUI_WND_H_
