// X11 support shared by the display tests: another client of the display,
// which makes input through XTest as a device would and can hold the
// grabs of the pointer and the keyboard. Header only; include it after
// gtest, as Xlib defines macros (None, Bool) that clash with its names.
#ifndef TALVENNA_DISPLAY_X_TEST_SUPPORT_H_
#define TALVENNA_DISPLAY_X_TEST_SUPPORT_H_

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// A connection of its own to the display of DISPLAY. Each call returns
// once the X server has carried it out.
class XClient {
 public:
  XClient() : display_(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (display_) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Whether the display could be opened; nothing else works without it.
  bool ok() const { return display_ != nullptr; }

  // The pointer, moved to `x`, `y` of the screen.
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  // The pointer, moved by `dx`, `dy` (0, 0 is a motion that stays put).
  void MoveBy(int dx, int dy) {
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XSync(display_, False);
  }
  // The key of the letter x, pressed and released.
  void TypeX() {
    const KeyCode key = XKeysymToKeycode(display_, XK_x);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XSync(display_, False);
  }
  // Button `button` pressed and released (4 to 7 are the wheel's turns).
  void Click(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }
  // Maps a small window of this client's and grabs the pointer and the
  // keyboard to it, as a menu or another locker would; the grabs end with
  // the connection. True when both were granted.
  bool GrabPointerAndKeyboard() {
    const Window window = XCreateSimpleWindow(
        display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(display_, window);
    XSync(display_, False);
    const int pointer =
        XGrabPointer(display_, window, False, ButtonPressMask, GrabModeAsync,
                     GrabModeAsync, 0, 0, CurrentTime);
    const int keyboard = XGrabKeyboard(display_, window, False, GrabModeAsync,
                                       GrabModeAsync, CurrentTime);
    XSync(display_, False);
    return pointer == GrabSuccess && keyboard == GrabSuccess;
  }

 private:
  Display* display_;
};

#endif  // TALVENNA_DISPLAY_X_TEST_SUPPORT_H_
