// One call's HTTP exchange on its own easy handle, hop by hop through redirects.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "net/text_decode.h"
#include "net/transfer_limits.h"

namespace quelo::net {

class Transfer {
 public:
  Transfer(HttpRequest request, HttpCompletion done, const TransferLimits& limits);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }

  // Sets the handle up for the current address; on failure, the outcome to finish with (nothing has been
  // sent).
  std::optional<HttpFailure> prepare();

  // After a hop has ended: the outcome of the call, or nothing when a redirect is to be followed next.
  std::optional<HttpOutcome> after_hop(CURLcode code);

  // Reads on after the receiver held the transfer; the time it was held does not count as the peer's silence.
  void resume();
  // When the peer's silence passes the stall limit, unless something arrives first; nothing while the
  // receiver holds the transfer.
  std::optional<std::chrono::steady_clock::time_point> silent_until() const;
  HttpFailure stall_failure() const;

  HttpCompletion take_completion() { return std::move(done_); }
  PieceStream* pieces() const { return request_.pieces.get(); }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);

  HttpFailure failure_for_current_url(std::string_view kind) const;
  HttpFailure failure_before_head(CURLcode code) const;
  std::optional<HttpOutcome> follow_redirect(long status, const char* location);

  HttpRequest request_;
  HttpCompletion done_;
  const TransferLimits limits_;
  CURL* easy_ = nullptr;
  curl_slist* header_lines_ = nullptr;
  int redirects_ = 0;
  bool using_proxy_ = false;
  bool refused_address_ = false;
  bool head_complete_ = false;
  bool held_ = false;            // the receiver has not taken its pieces yet
  bool body_too_large_ = false;  // a buffered body passed its cap
  bool deadline_first_ = false;  // the request's deadline comes before the connect limit
  std::chrono::steady_clock::time_point last_heard_;
  std::string url_text_;
  std::string proxy_;
  std::string body_bytes_;
  std::unique_ptr<BodyDecoder> piece_decoder_;  // while a 2xx body goes out in pieces
};

}  // namespace quelo::net
