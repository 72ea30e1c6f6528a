// The page's grant: which host operations the main window's own page may reach.
#pragma once

#include <string>
#include <string_view>

namespace quelo::host {

// Where the calling document came from: the host's own origin, or anywhere else.
enum class DocumentOrigin { local, remote };

// Host operations are named "group.operation" (window.set_always_on_top, opener.open); registry
// commands never contain a dot, so the name alone tells the two apart.
bool is_host_operation_name(std::string_view name);

// True when the grant names the operation for this window and this kind of document.
bool is_granted(std::string_view operation, std::string_view window_label, DocumentOrigin origin);

// The refusal the page sees for any host operation that the grant does not cover.
std::string acl_refusal(std::string_view operation);

// The window the grant is bound to.
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace quelo::host
