// The page's way to the token store: get_token and set_token, under the usual result convention.
#pragma once

#include <string>

#include "commands/commands.h"
#include "platform/secret_store.h"

namespace quelo::host {

// Resolves with the stored token, or "" when there is none.
void get_token(platform::SecretStore& store, commands::Completion done);
// Stores the token (an empty one removes the entry) and resolves with "".
void set_token(platform::SecretStore& store, std::string token, commands::Completion done);

}  // namespace quelo::host
