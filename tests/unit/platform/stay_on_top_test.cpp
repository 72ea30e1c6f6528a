// Whether the desktop lets the window stay on top, from the facts each backend gathers.
#include "platform/stay_on_top.h"

#include <gtest/gtest.h>

namespace quelo::platform {
namespace {

// One decision to check: the facts handed to desktop_allows_stay_on_top and the answer expected;
// what names the desktop in a failure message.
struct StayOnTopCase {
  const char* what;
  StayOnTopFacts facts;
  bool allowed;
};

class StayOnTopDecide : public ::testing::TestWithParam<StayOnTopCase> {};

// Each case runs once through the decision, and a mismatch prints the case's what so the failing
// desktop is named.
TEST_P(StayOnTopDecide, AsTheDesktopAllows) {
  EXPECT_EQ(desktop_allows_stay_on_top(GetParam().facts), GetParam().allowed) << GetParam().what;
}

using S = SessionType;
using B = WindowBackend;
using enum AboveHint;

// The cases pin the decision down: Windows is allowed even with no window manager; an X11 window
// follows whether the manager announces the hint; a native Wayland window is refused whatever
// either session or manager says; a window not found yet is allowed only in a session said to be
// X11 whose manager announces it.
INSTANTIATE_TEST_SUITE_P(
    Desktops, StayOnTopDecide,
    ::testing::Values(
        StayOnTopCase{"Windows", {S::windows, B::win32, no_window_manager}, true},
        StayOnTopCase{"an X11 session whose window manager announces it", {S::x11, B::x11, announced}, true},
        StayOnTopCase{"an X11 window manager that does not list it", {S::x11, B::x11, not_announced}, false},
        StayOnTopCase{"an X display without a window manager", {S::x11, B::x11, no_window_manager}, false},
        StayOnTopCase{"a display with no session type said (Xvfb)", {S::other, B::x11, announced}, true},
        StayOnTopCase{"an X11 window on XWayland, announced", {S::wayland, B::x11, announced}, true},
        StayOnTopCase{"an X11 window on XWayland, not announced", {S::wayland, B::x11, not_announced}, false},
        StayOnTopCase{"a native Wayland window, whatever XWayland's manager says",
                      {S::wayland, B::wayland, announced},
                      false},
        StayOnTopCase{"a Wayland window in a session said to be X11", {S::x11, B::wayland, announced}, false},
        StayOnTopCase{
            "the browser's window not found yet in an X11 session", {S::x11, B::unknown, announced}, true},
        StayOnTopCase{"not found yet, and no window manager", {S::x11, B::unknown, no_window_manager}, false},
        StayOnTopCase{"not found in a Wayland session: it may be a Wayland window",
                      {S::wayland, B::unknown, announced},
                      false},
        StayOnTopCase{"not found, session type unsaid", {S::other, B::unknown, announced}, false}));

// Any other text tried here, such as tty, an empty name or a null pointer, gives other rather than
// failing.
TEST(SessionTypeNamed, TakesTheSessionsNames) {
  EXPECT_EQ(session_type_named("x11"), S::x11);
  EXPECT_EQ(session_type_named("wayland"), S::wayland);
  EXPECT_EQ(session_type_named("tty"), S::other);
  EXPECT_EQ(session_type_named(""), S::other);
  EXPECT_EQ(session_type_named(nullptr), S::other);
}

}  // namespace
}  // namespace quelo::platform
