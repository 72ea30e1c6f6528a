#include "host/bridge.h"

namespace quelo::host {

void attach_bridge(platform::WebWindow&, const AppContext&) {}

}  // namespace quelo::host
