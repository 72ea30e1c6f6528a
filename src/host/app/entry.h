#pragma once

#include "host/app/host.h"
#include "host/page/embedded_page.h"

namespace quelo::host {

// The whole program: builds the application context on its 8 MiB thread, then runs the host. Returns the exit
// status of a failed start (101); a normal run ends inside the UI loop with status 0.
int run_application(const EmbeddedPage& page, const BeforeLoad& before_load = {});

}  // namespace quelo::host
