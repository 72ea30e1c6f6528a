#include "platform/chromium/app_window_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace quelo::platform::chromium {
namespace {

Display* display_of(void* display) { return static_cast<Display*>(display); }

// A window property of 32-bit items, read as the longs Xlib hands them back as.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

}  // namespace

std::unique_ptr<AppWindowX11> AppWindowX11::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<AppWindowX11>(new AppWindowX11(display));
}

AppWindowX11::~AppWindowX11() {
  if (display_ != nullptr) XCloseDisplay(display_of(display_));
}

bool AppWindowX11::find(pid_t pid, const std::string& window_class) {
  Display* display = display_of(display_);
  const Window root = DefaultRootWindow(display);
  for (const unsigned long candidate : cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    const auto owner = cardinals(display, candidate, "_NET_WM_PID", XA_CARDINAL);
    if (owner.empty() || static_cast<pid_t>(owner.front()) != pid) continue;
    XClassHint hint{};
    if (XGetClassHint(display, candidate, &hint) == 0) continue;
    const bool ours = hint.res_class != nullptr && window_class == hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    XWindowAttributes attributes{};
    if (ours && XGetWindowAttributes(display, candidate, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      window_ = candidate;
      return true;
    }
  }
  return false;
}

void AppWindowX11::set_above(bool above) {
  if (window_ == 0) return;
  Display* display = display_of(display_);
  // EWMH: a client message to the root window, so the window manager changes the state (_NET_WM_STATE_ADD 1,
  // _NET_WM_STATE_REMOVE 0; source indication 1, a normal application).
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = above ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = 1;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
}

void AppWindowX11::set_icon(const WindowIcon& icon) {
  if (window_ == 0 || icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  // _NET_WM_ICON: width, height, then one ARGB pixel per item.
  std::vector<unsigned long> data{static_cast<unsigned long>(icon.width), static_cast<unsigned long>(icon.height)};
  for (std::size_t at = 0; at < icon.rgba.size(); at += 4) {
    const unsigned long r = icon.rgba[at], g = icon.rgba[at + 1], b = icon.rgba[at + 2], a = icon.rgba[at + 3];
    data.push_back((a << 24) | (r << 16) | (g << 8) | b);
  }
  Display* display = display_of(display_);
  XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  XFlush(display);
}

}  // namespace quelo::platform::chromium
