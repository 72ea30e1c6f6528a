/*
 * Builds the answer to a request for the app's own origin: answer_local_request takes the
 * responder's body, type and headers, then appends the headers it sets on every answer.
 * header_block turns the finished list into one text. Responder headers that would clash are
 * dropped, and a content policy from the responder is kept but completed.
 */
#include "platform/local_answer.h"

namespace quelo::platform {
namespace {

constexpr std::string_view kNoFraming = "frame-ancestors 'none'";
// What an answer without a policy of its own may do if shown as a document: nothing.
constexpr std::string_view kLockedDown = "default-src 'none'; frame-ancestors 'none'";

// Header names are compared ignoring ASCII case only, so "content-type" matches "Content-Type";
// every other byte must be equal.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Chromium lets an embedded frame use a feature only when the top document's policy allows it for itself as
// well, so the microphone lists `self` beside the avatar's origin.
std::string allow_list(std::string_view microphone_origin, bool with_self) {
  std::string list = "(";
  if (with_self) list += "self";
  if (!microphone_origin.empty())
    list += std::string(with_self ? " " : "") + "\"" + std::string(microphone_origin) + "\"";
  return list + ")";
}

}  // namespace

std::string permissions_policy(std::string_view microphone_origin) {
  const std::string microphone = microphone_origin.empty() ? "()" : allow_list(microphone_origin, true);
  return "microphone=" + microphone +
         ", camera=(), display-capture=(), autoplay=" + allow_list(microphone_origin, true) +
         ", geolocation=(), usb=(), payment=()";
}

LocalAnswer answer_local_request(const LocalResponder& responder, std::string_view path,
                                 std::string_view microphone_origin) {
  // A missing responder is handled like a refusal, so it also ends as a 404 with that text as the
  // body.
  auto served = responder ? responder(path) : std::unexpected(std::string("nothing is served here"));
  LocalAnswer answer;
  std::string policy;
  if (served) {
    answer.body = std::move(served->body);
    answer.mime_type = std::move(served->mime_type);
    answer.headers.emplace_back("Content-Type", answer.mime_type);
    // These four headers are set below for every answer, so the responder's copies are dropped
    // rather than sent twice. Its content policy is set aside to be completed.
    for (auto& [name, value] : served->headers) {
      if (same_name(name, "Content-Type") || same_name(name, "Permissions-Policy") ||
          same_name(name, "X-Content-Type-Options") || same_name(name, "Cache-Control"))
        continue;
      if (same_name(name, "Content-Security-Policy")) {
        policy = std::move(value);
        continue;
      }
      answer.headers.emplace_back(std::move(name), std::move(value));
    }
    answer.reason = "OK";
  } else {
    answer.status = 404;
    answer.reason = "Not Found";
    answer.body = std::move(served.error());
    answer.mime_type = "text/plain; charset=utf-8";
    answer.headers.emplace_back("Content-Type", answer.mime_type);
  }
  // A served "script-src 'self'" becomes "script-src 'self'; frame-ancestors 'none'". A policy
  // already naming frame-ancestors is kept as it is. No policy at all, which is always the case
  // for a 404, gets the locked-down one.
  if (policy.empty()) {
    policy = kLockedDown;
  } else if (policy.find("frame-ancestors") == std::string::npos) {
    policy += "; ";
    policy += kNoFraming;
  }
  answer.headers.emplace_back("Content-Security-Policy", std::move(policy));
  answer.headers.emplace_back("Permissions-Policy", permissions_policy(microphone_origin));
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

// {("A","1"),("B","2")} gives "A: 1\r\nB: 2" with no trailing CRLF; an empty list gives "".
std::string header_block(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (!block.empty()) block += "\r\n";
    block += name + ": " + value;
  }
  return block;
}

}  // namespace quelo::platform
