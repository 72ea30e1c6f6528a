// One http_stream call as a test watches it: the pieces in the order they were taken, and the one result.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback.h"

namespace quelo::commands::testing_support {

class StreamCall {
 public:
  // take_at_once: take each piece as soon as it is waiting, as a quick page does; otherwise the test takes.
  StreamCall(net::NetworkRuntime& runtime, const std::string& url, bool take_at_once = true,
             const std::string& headers = "{}", const std::string& body = "")
      : state_(std::make_shared<State>()) {
    auto state = state_;
    stream_ = std::make_shared<net::PieceStream>([state, take_at_once] {
      std::lock_guard lock(state->mutex);
      if (take_at_once) state->taker();
    });
    std::weak_ptr<net::PieceStream> weak_stream = stream_;
    state_->taker = [state = state_.get(), weak_stream] {
      if (auto stream = weak_stream.lock()) state->record(stream->take());
    };
    http_stream(runtime, url, headers, body, stream_, [state](Result result) {
      std::lock_guard lock(state->mutex);
      ++state->settlements;
      state->result = std::move(result);
      state->changed.notify_all();
    });
  }

  // Takes whatever waits, as a slow page does when it gets round to it.
  std::string take() {
    std::string text = stream_->take();
    std::lock_guard lock(state_->mutex);
    if (!text.empty()) state_->pieces.push_back(text);
    return text;
  }
  void abandon() { stream_->abandon(); }

  // Waits until the pieces taken so far join to `text`.
  bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return joined_locked() == text; });
  }
  // The result, or "<no answer>" when none came in time.
  Result wait_for_result(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->result.has_value(); });
    return state_->result.value_or(std::unexpected(std::string("<no answer>")));
  }
  std::optional<Result> result() {
    std::lock_guard lock(state_->mutex);
    return state_->result;
  }
  std::vector<std::string> pieces() {
    std::lock_guard lock(state_->mutex);
    return state_->pieces;
  }
  std::string text() {
    std::lock_guard lock(state_->mutex);
    return joined_locked();
  }
  int settlements() {
    std::lock_guard lock(state_->mutex);
    return state_->settlements;
  }
  net::PieceStream& stream() { return *stream_; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> pieces;
    std::optional<Result> result;
    int settlements = 0;
    std::function<void()> taker;
    // Called with the mutex held.
    void record(std::string text) {
      if (text.empty()) return;
      pieces.push_back(std::move(text));
      changed.notify_all();
    }
  };
  std::string joined_locked() {
    std::string joined;
    for (const auto& piece : state_->pieces) joined += piece;
    return joined;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<net::PieceStream> stream_;
};

}  // namespace quelo::commands::testing_support
