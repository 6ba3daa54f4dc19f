// CDialog: the modal dialog of the windows layer, shared by the saver
// window and the settings dialog.
//
// Its window and controls are a CWnd's (gui/wnd.h). A modal run is a
// nested main loop that EndDialog ends with a result code; the first
// EndDialog of a run counts, and one that comes before the loop starts (a
// signal while the window opens, say) makes the run return at once.
//
// Ownership: the dialog owns its window, the client area and every control
// in it; the window is destroyed with the dialog. Pointers returned here
// are borrowed.
//
// Thread: the GTK main thread only; GTK must be initialised first.
#ifndef TALVENNA_GUI_DIALOG_H_
#define TALVENNA_GUI_DIALOG_H_

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "gui/wnd.h"

class CDialog : public CWnd {
 public:
  // Takes `window` (a new GtkWindow) and gives it an empty client area.
  explicit CDialog(GtkWidget* window);
  ~CDialog() override;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Ends the modal run with `result`; later calls until the next run
  // change nothing.
  void EndDialog(int result);
  // The result of the EndDialog that counted, 0 before any.
  int GetResult() const { return result_; }

  // CWnd.
  GtkWindow* GetWindow() const override { return GTK_WINDOW(window_); }
  GtkFixed* GetClientArea() const override { return GTK_FIXED(fixed_); }
  GtkWidget* GetDlgItem(int id) const override;
  void SetDlgItem(int id, GtkWidget* widget) override;
  void OnKeyDown() override {}

 protected:
  // Runs the nested main loop until EndDialog, unless it came already;
  // returns the result.
  int RunModalLoop();
  // Forgets the end of an earlier run, for a dialog that runs again.
  void ResetEnd();
  bool Ended() const { return ended_; }
  // Destroys the window now (the dialog must not be used for windows
  // after this).
  void DestroyWindow();

  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;

 private:
  std::map<int, GtkWidget*> controls_by_id_;
  GMainLoop* loop_ = nullptr;
  bool ended_ = false;
  int result_ = 0;
};

// Opens the default display for the windowed modes: true when GTK is
// initialised; otherwise writes "<app_name>: cannot open the display" on
// standard error and returns false. Once the display is open, every window
// of the process that names no icon of its own (dialogs, message boxes)
// carries the program's icon: the themed icon kIconName (res/resources.h),
// which the bundle provides as well, so an uninstalled build shows it too.
// GTK puts no icon on popup windows, which no window manager shows.
bool OpenDisplay(const std::string& app_name);

#endif  // TALVENNA_GUI_DIALOG_H_
