// The input watch on a real X server (Xvfb): the source it takes, what it
// selects on the root window, and what it reports of input that XTest
// makes as a device would, also under another client's grabs.
#include "display/input_watch.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <functional>
#include <set>
#include <string>

#include "display/test_support.h"
#include "display/x_test_support.h"
#include "tests/temp_dir.h"

namespace {

constexpr char kVariable[] = "TALVENNA_INPUT_WATCH";

// The XInput events that this process has selected on the root window for
// `deviceid`.
std::set<int> SelectedOnRoot(int deviceid) {
  Display* xdisplay = gdk_x11_get_default_xdisplay();
  std::set<int> types;
  int count = 0;
  XIEventMask* masks =
      XIGetSelectedEvents(xdisplay, DefaultRootWindow(xdisplay), &count);
  for (int i = 0; i < count; ++i)
    if (masks[i].deviceid == deviceid)
      for (int type = 0; type < masks[i].mask_len * 8; ++type)
        if (XIMaskIsSet(masks[i].mask, type)) types.insert(type);
  if (masks) XFree(masks);
  return types;
}

const std::set<int> kRaw = {XI_RawKeyPress, XI_RawButtonPress, XI_RawMotion};

class InputWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr)
        << "the input watch tests need an X display: run them under xvfb-run";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
        << "cannot open the display " << getenv("DISPLAY");
    ASSERT_TRUE(input_.ok());
    input_.MoveTo(600, 500);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window_);
  }
  void TearDown() override {
    watch_.Stop();
    gtk_widget_destroy(window_);
  }

  // Makes `input` and waits for what the watch reports of it: true once
  // `pointer` and `press` calls have come (with more, false).
  bool Reports(const std::function<void()>& input, int pointer, int press) {
    pointer_ = press_ = 0;
    input();
    WaitUntil([&] { return pointer_ >= pointer && press_ >= press; }, 2000);
    // Anything more would come at once.
    WaitUntil([] { return false; }, 100);
    return pointer_ == pointer && press_ == press;
  }

  XClient input_;
  GtkWidget* window_ = nullptr;
  int pointer_ = 0, press_ = 0;
  InputWatch watch_{[this] { ++pointer_; }, [this] { ++press_; }};
};

TEST_F(InputWatchTest, TakesRawEventsOnXvfbAndPollsOnlyWhenThePollIsForced) {
  const std::set<int> gdk_own = SelectedOnRoot(XIAllDevices);
  struct Row {
    const char* value;
    InputWatch::Source source;
  } rows[] = {
      {nullptr, InputWatch::Source::kRawEvents},
      {"", InputWatch::Source::kRawEvents},
      {"events", InputWatch::Source::kRawEvents},
      {"poll", InputWatch::Source::kPoll},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    ScopedEnv env(kVariable, r.value);
    EXPECT_EQ(watch_.source(), InputWatch::Source::kNone);
    EXPECT_EQ(watch_.Start(window_), r.source);
    EXPECT_EQ(watch_.source(), r.source);
    EXPECT_EQ(SelectedOnRoot(XIAllMasterDevices),
              r.source == InputWatch::Source::kPoll ? std::set<int>{} : kRaw);
    watch_.Stop();
    EXPECT_EQ(watch_.source(), InputWatch::Source::kNone);
    EXPECT_EQ(SelectedOnRoot(XIAllMasterDevices), std::set<int>{});
    // GDK's own selection on the root window stays as it was.
    EXPECT_EQ(SelectedOnRoot(XIAllDevices), gdk_own);
  }
}

// A raw motion asks for the pointer to be read, also one that leaves it
// where it was; keys, buttons and the wheel are presses. Releases are
// nothing. All of it comes also while another client holds the pointer
// and the keyboard.
TEST_F(InputWatchTest, RawEventsReportMovesAndPressesAlsoUnderAnotherGrab) {
  ScopedEnv env(kVariable, nullptr);
  ASSERT_EQ(watch_.Start(window_), InputWatch::Source::kRawEvents);
  struct Row {
    const char* name;
    std::function<void(XClient&)> input;
    int pointer, press;
  } rows[] = {
      {"one pixel right", [](XClient& c) { c.MoveBy(1, 0); }, 1, 0},
      {"a motion of 0, 0", [](XClient& c) { c.MoveBy(0, 0); }, 1, 0},
      {"a move to where it is", [](XClient& c) { c.MoveTo(600, 500); }, 1, 0},
      {"key x", [](XClient& c) { c.TypeX(); }, 0, 1},
      {"button 1", [](XClient& c) { c.Click(1); }, 0, 1},
      {"button 3", [](XClient& c) { c.Click(3); }, 0, 1},
      {"wheel down", [](XClient& c) { c.Click(5); }, 0, 1},
      {"wheel right", [](XClient& c) { c.Click(7); }, 0, 1},
  };
  for (bool grabbed : {false, true}) {
    XClient other;
    if (grabbed) {
      ASSERT_TRUE(other.GrabPointerAndKeyboard());
    }
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (grabbed ? ", grabbed" : ""));
      input_.MoveTo(600, 500);
      WaitUntil([] { return false; }, 50);
      EXPECT_TRUE(Reports([&] { r.input(input_); }, r.pointer, r.press))
          << "pointer " << pointer_ << ", press " << press_;
    }
  }
}

TEST_F(InputWatchTest, AStoppedOrPollingWatchReportsNothing) {
  for (const char* value : {"poll", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value ? value : "stopped");
    ScopedEnv env(kVariable, value);
    watch_.Start(window_);
    if (!value) watch_.Stop();
    EXPECT_TRUE(Reports(
        [&] {
          input_.MoveBy(1, 1);
          input_.TypeX();
          input_.Click(1);
        },
        0, 0));
  }
}

}  // namespace
