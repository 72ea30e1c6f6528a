// One streaming call's way to the page, the same for every web view: at most one piece on its way at a time,
// the settlement once every piece taken has been handed over, and nothing at all once the page has gone.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/bridge_channel.h"
#include "platform/web_window.h"

namespace quelo::platform {

// Lives on the UI thread; ready() and settle() may be called from any thread and hop there themselves. Each
// web view's channel says how a piece and the settlement reach its page.
class PieceStreamCall : public PieceStreamToPage, public std::enable_shared_from_this<PieceStreamCall> {
 public:
  explicit PieceStreamCall(WebWindow& window) : window_(window) {}

  void connect(Source source) override { source_ = std::move(source); }
  void ready() override {
    run_on_ui_thread(window_, [self = shared_from_this()] { self->advance(); });
  }
  void settle(Result&& result) {
    run_on_ui_thread(window_, [self = shared_from_this(), result = std::move(result)]() mutable {
      self->result_ = std::move(result);
      self->advance();
    });
  }
  // The page has had the piece in flight; `still_taking` is false when the calling document has gone.
  void piece_taken(bool still_taking) {
    in_flight_ = false;
    if (!still_taking) return end();
    advance();
  }
  // The page will take nothing more of this call: no piece, no settlement.
  void end() {
    if (over_) return;
    over_ = true;
    const auto keep_alive = shared_from_this();
    if (source_.stop) source_.stop();
    source_ = {};
    forget();
  }

 protected:
  // Sends one piece to the page, which answers with piece_taken(); false when there is no page to send to.
  virtual bool send_piece(std::string text) = 0;
  virtual void send_result(const Result& result) = 0;
  // The channel lets go of the call.
  virtual void forget() = 0;

 private:
  void advance() {
    if (over_ || in_flight_) return;
    std::string text = source_.take ? source_.take() : std::string();
    if (!text.empty()) {
      in_flight_ = true;
      if (!send_piece(std::move(text))) end();
      return;
    }
    if (!result_) return;
    send_result(*result_);
    end();
  }

  WebWindow& window_;
  Source source_;
  bool in_flight_ = false;
  bool over_ = false;
  std::optional<Result> result_;
};

// The streaming calls of the document a channel's page now shows, under the channel's own key for a call.
// UI thread only.
template <class Key>
class PieceStreamCalls {
 public:
  // A call still streaming under the same key (a page reusing the address of a call) ends unheard first.
  void start(Key key, std::shared_ptr<PieceStreamCall> call) {
    if (auto earlier = calls_.find(key); earlier != calls_.end()) earlier->second->end();
    calls_[std::move(key)] = std::move(call);
  }
  // For the call's forget(): the channel lets go of the call.
  void forget(const Key& key) { calls_.erase(key); }
  // The page has had the piece in flight of this call, if it is still streaming.
  void piece_taken(const Key& key, bool still_taking) {
    if (auto found = calls_.find(key); found != calls_.end()) {
      const auto call = found->second;
      call->piece_taken(still_taking);
    }
  }
  // A new document in the top frame, or the loss of its content process: every call ends unheard.
  void end_all() {
    auto calls = calls_;
    for (const auto& [key, call] : calls) call->end();
  }

 private:
  std::map<Key, std::shared_ptr<PieceStreamCall>> calls_;
};

}  // namespace quelo::platform
