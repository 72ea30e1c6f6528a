// The link opener's `open`: addresses within the URL scope go to the desktop's default handler.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quelo::host {

// The default URL scope of the link opener.
inline constexpr std::string_view kLinkScope = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

class LinkOpener {
 public:
  using HandOff = std::function<std::expected<void, std::string>(const std::string& address)>;

  // Compiles the scope once; hand_off is the desktop's default handler.
  explicit LinkOpener(HandOff hand_off);
  ~LinkOpener();
  LinkOpener(const LinkOpener&) = delete;
  LinkOpener& operator=(const LinkOpener&) = delete;

  // The whole address must match the scope: ".+" then covers everything after the scheme's first word,
  // so nothing can ride along after a line break.
  bool in_scope(std::string_view address) const;

  // Refuses an address outside the scope with the scope's text; otherwise hands it off.
  std::expected<void, std::string> open(const std::string& address) const;

 private:
  struct Scope;
  std::unique_ptr<Scope> scope_;
  HandOff hand_off_;
};

}  // namespace quelo::host
