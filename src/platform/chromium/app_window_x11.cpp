#include "platform/chromium/app_window_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <glib-unix.h>

#include <vector>

#include "platform/chromium/x11_requests.h"
#include "platform/linux/x11_window_manager.h"

namespace quelo::platform::chromium {
namespace {

Display* display_of(void* display) { return static_cast<Display*>(display); }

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

AboveHint AppWindowX11::above_hint() const { return window_manager_above_hint(display_); }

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
  holding_title_ = true;
  keep_title();
  watch_events();
}

void AppWindowX11::on_configured(std::function<void()> moved) {
  if (window_ == 0) return;
  moved_ = std::move(moved);
  watch_events();
}

// Writes the held title unless the window carries it already: our own change comes back as an event too.
void AppWindowX11::keep_title() {
  Display* display = display_of(display_);
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  XTextProperty current{};
  bool same = false;
  if (XGetTextProperty(display, window_, &current, net_name) != 0 && current.value != nullptr) {
    same = std::string(reinterpret_cast<const char*>(current.value), current.nitems) == title_;
    XFree(current.value);
  }
  if (same) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(title_.data());
  const int size = static_cast<int>(title_.size());
  XChangeProperty(display, window_, net_name, XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  bytes, size);
  XChangeProperty(display, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes, size);
  XFlush(display);
}

void AppWindowX11::watch_events() {
  if (watch_ != 0) return;
  Display* display = display_of(display_);
  XSelectInput(display, window_, PropertyChangeMask | StructureNotifyMask);
  XFlush(display);
  watch_ = g_unix_fd_add(
      ConnectionNumber(display), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<AppWindowX11*>(data);
        Display* shown = display_of(self->display_);
        const Atom net_name = XInternAtom(shown, "_NET_WM_NAME", False);
        bool renamed = false;
        bool moved = false;
        while (XPending(shown) > 0) {
          XEvent event;
          XNextEvent(shown, &event);
          if (event.type == PropertyNotify && event.xproperty.window == self->window_ &&
              event.xproperty.state == PropertyNewValue &&
              (event.xproperty.atom == net_name || event.xproperty.atom == XA_WM_NAME))
            renamed = true;
          // A window being closed is unmapped, then let go by the window manager, which reports it moved to
          // where its frame was: that is not a place the user chose.
          if (event.type == UnmapNotify && event.xunmap.window == self->window_) self->mapped_ = false;
          if (event.type == MapNotify && event.xmap.window == self->window_) self->mapped_ = true;
          if (event.type == ConfigureNotify && event.xconfigure.window == self->window_ && self->mapped_)
            moved = true;
        }
        if (renamed && self->holding_title_) self->keep_title();
        if (moved && self->moved_) self->moved_();
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace quelo::platform::chromium
