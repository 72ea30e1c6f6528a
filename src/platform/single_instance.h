// One running copy per profile: a second start brings the running window to the front and ends, so that two
// pages never write one settings record and one token entry. The claim dies with its process, however that ends,
// so a crashed run never blocks the next start.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quelo::platform {

class WebWindow;

class InstanceClaim {
 public:
  struct Impl;
  explicit InstanceClaim(std::unique_ptr<Impl> impl);
  ~InstanceClaim();
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;

  // From now on a later start's request brings `window` to the front. Call on the UI thread once the window
  // exists; requests that came earlier wait for it.
  void answer_later_starts(WebWindow& window);

 private:
  std::unique_ptr<Impl> impl_;
};

struct InstanceStart {
  // Held by the first start for as long as it runs; empty for a later start (and where the profile cannot hold a
  // claim, which is said on the error stream: that start runs unguarded).
  std::unique_ptr<InstanceClaim> claim;
  // Another start holds the profile; it was asked to bring its window to the front.
  bool another_runs = false;
};

// Claims `profile` for this process, or asks the process that holds it to show its window.
InstanceStart claim_profile(const std::filesystem::path& profile);

}  // namespace quelo::platform
