// The web view's sandbox reaches the session bus and the accessibility bus through D-Bus proxies that run inside
// bubblewrap, with the folder of each bus's socket bound in. A bus named by the environment or the display whose
// socket is gone (a deleted home or cache, a session that ended) makes bubblewrap fail, and the engine then ends
// the whole program instead of starting its web process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelo::platform {

// The socket file a D-Bus address connects to, as the engine reads it: the "path=" value of a "unix:" address.
// Abstract sockets and other transports have no file to bind.
std::optional<std::string> bus_socket_path(std::string_view address);

// Checks the buses the sandbox will bind before the engine sees them. A gone accessibility bus is replaced by a
// live one the session still offers, or else left out; a gone session bus is left out. What is left out is said in
// one line on the error stream. Call before the window system is initialised (the accessibility bridge reads the same
// settings then).
void leave_out_gone_buses();

}  // namespace quelo::platform
