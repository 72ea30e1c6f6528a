#include "host/bridge/permissions.h"

#include <algorithm>
#include <array>

namespace quelo::host {
namespace {

// The allow-list, by group. Most of it is granted but never offered: the host carries out only what
// the page uses, and anything granted but not offered is simply not found.
constexpr std::array<std::string_view, 95> kAllowList = {
    // window: the default window set, then the setters this program adds and its one question of the desktop
    "window.list",
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.title",
    "window.theme",
    "window.is_always_on_top",
    "window.current_monitor",
    "window.primary_monitor",
    "window.monitor_from_point",
    "window.available_monitors",
    "window.cursor_position",
    "window.internal_toggle_maximize",
    "window.center",
    "window.set_always_on_top",
    "window.set_fullscreen",
    "window.set_size",
    "window.set_title",
    "window.always_on_top_allowed",
    // web view
    "webview.list",
    "webview.position",
    "webview.size",
    "webview.internal_toggle_devtools",
    // application
    "app.version",
    "app.name",
    "app.framework_version",
    "app.identifier",
    "app.bundle_type",
    "app.register_listener",
    "app.remove_listener",
    // events
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    // paths
    "path.resolve_directory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // images
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menus
    "menu.new",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.popup",
    "menu.create_default",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.set_accelerator",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_icon",
    "menu.set_as_windows_menu",
    "menu.set_as_help_menu",
    // tray icons
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    "tray.set_temp_dir_path",
    "tray.set_icon_as_template",
    "tray.set_show_menu_on_left_click",
    // resources
    "resources.close",
    // link opener
    "opener.open",
};

}  // namespace

bool is_host_operation_name(std::string_view name) { return name.find('.') != std::string_view::npos; }

bool is_granted(std::string_view operation, std::string_view window_label, DocumentOrigin origin) {
  if (window_label != kMainWindowLabel || origin != DocumentOrigin::local) return false;
  return std::ranges::find(kAllowList, operation) != kAllowList.end();
}

std::string acl_refusal(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace quelo::host
