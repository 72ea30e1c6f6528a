#include "platform/chromium/app_window_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <glib-unix.h>

#include <array>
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

// EWMH: a client message about `window` to the root window, so that the window manager acts on it.
void ask_window_manager(Display* display, Window window, const char* message, std::array<long, 4> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
}

// A window can go away between being listed and being read: the app window itself as it closes, or any other
// window of the desktop while Quelo looks for its own. Xlib's default handler ends the whole program on the
// BadWindow that follows; every call here reads its failure from its own return value instead, so such errors
// pass. Only this engine's process uses Xlib itself (WebKitGTK, whose GDK sets a handler of its own, is not
// loaded there).
int let_gone_windows_pass(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<AppWindowX11> AppWindowX11::open() {
  XSetErrorHandler(let_gone_windows_pass);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<AppWindowX11>(new AppWindowX11(display));
}

AppWindowX11::~AppWindowX11() {
  if (watch_ != 0) g_source_remove(watch_);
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
  // _NET_WM_STATE_ADD 1, _NET_WM_STATE_REMOVE 0; source indication 1, a normal application.
  ask_window_manager(
      display, window_, "_NET_WM_STATE",
      {above ? 1 : 0, static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False)), 0, 1});
}

void AppWindowX11::activate() {
  if (window_ == 0) return;
  // Source indication 2: the request stands for the user's own act (starting Quelo again), as a task bar's
  // does, so the window manager neither keeps it minimised nor takes it for focus stealing.
  ask_window_manager(display_of(display_), window_, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0});
}

void AppWindowX11::set_icon(const WindowIcon& icon) {
  if (window_ == 0 || icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  // _NET_WM_ICON: width, height, then one ARGB pixel per item.
  std::vector<unsigned long> data{static_cast<unsigned long>(icon.width),
                                  static_cast<unsigned long>(icon.height)};
  for (std::size_t at = 0; at < icon.rgba.size(); at += 4) {
    const unsigned long r = icon.rgba[at], g = icon.rgba[at + 1], b = icon.rgba[at + 2],
                        a = icon.rgba[at + 3];
    data.push_back((a << 24) | (r << 16) | (g << 8) | b);
  }
  Display* display = display_of(display_);
  XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  XFlush(display);
}

}  // namespace quelo::platform::chromium

namespace quelo::platform::chromium {

void AppWindowX11::hold_title(const std::string& title) {
  if (window_ == 0) return;
  title_ = title;
  Display* display = display_of(display_);
  const auto apply = [](Display* shown, Window window, const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    XChangeProperty(shown, window, XInternAtom(shown, "_NET_WM_NAME", False),
                    XInternAtom(shown, "UTF8_STRING", False), 8, PropModeReplace, bytes,
                    static_cast<int>(text.size()));
    XChangeProperty(shown, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes,
                    static_cast<int>(text.size()));
    XFlush(shown);
  };
  apply(display, window_, title_);
  if (watch_ != 0) return;
  XSelectInput(display, window_, PropertyChangeMask);
  XFlush(display);
  watch_ = g_unix_fd_add(
      ConnectionNumber(display), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<AppWindowX11*>(data);
        Display* shown = display_of(self->display_);
        const Atom net_name = XInternAtom(shown, "_NET_WM_NAME", False);
        bool renamed = false;
        while (XPending(shown) > 0) {
          XEvent event;
          XNextEvent(shown, &event);
          if (event.type == PropertyNotify && event.xproperty.window == self->window_ &&
              event.xproperty.state == PropertyNewValue &&
              (event.xproperty.atom == net_name || event.xproperty.atom == XA_WM_NAME))
            renamed = true;
        }
        if (renamed) {
          // Our own change comes back as an event too: write only when the name differs.
          XTextProperty current{};
          bool same = false;
          if (XGetTextProperty(shown, self->window_, &current, net_name) != 0 && current.value != nullptr) {
            same = std::string(reinterpret_cast<const char*>(current.value), current.nitems) == self->title_;
            XFree(current.value);
          } else {
            same = self->title_.empty();
          }
          if (!same) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(self->title_.data());
            const int size = static_cast<int>(self->title_.size());
            XChangeProperty(shown, self->window_, net_name, XInternAtom(shown, "UTF8_STRING", False), 8,
                            PropModeReplace, bytes, size);
            XChangeProperty(shown, self->window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes, size);
            XFlush(shown);
          }
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace quelo::platform::chromium
