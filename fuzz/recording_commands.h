// The network commands as recorders: the bridge fuzzer sees whether a command ran and with what, and nothing
// reaches the network.
#pragma once

#include <string>
#include <vector>

namespace quelo::fuzz {

struct RecordedRun {
  std::string command;
  std::vector<std::string> arguments;
};

std::vector<RecordedRun>& recorded_runs();

}  // namespace quelo::fuzz
