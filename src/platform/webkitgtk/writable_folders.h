// Folders the web view writes at start-up. The engine keeps the sandbox's D-Bus proxy sockets and bubblewrap's
// information file in the user's runtime folder, which is the cache folder when the session names none; a
// folder that cannot take a file there (a read-only or full home) made bubblewrap fail, and the engine then ends
// the whole program.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quelo::platform {

// Creates `folder` (owner only) where it is missing and writes a small file in it, removed again; the error text
// says why it cannot.
std::expected<void, std::string> folder_takes_a_file(const std::filesystem::path& folder);

// Gives the sandbox a private runtime folder under the temporary folder for this run when the user's own cannot
// take a file, said in one line on the error stream. Returns false when no folder can: the sandbox cannot start.
// The first call decides, later ones repeat its answer; make it before anything reads the runtime folder (GLib
// keeps its first answer).
bool give_sandbox_a_runtime_folder();

// Says in one line on the error stream when the web view's profile cannot be written: the page's settings of this
// run are then not kept.
void say_if_profile_unwritable(const std::filesystem::path& profile);

}  // namespace quelo::platform
