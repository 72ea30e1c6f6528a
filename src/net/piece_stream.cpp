/*
 * A mutex-guarded buffer between the network thread's put and the receiver's take. The transfer
 * installs resume_ and cancel_ with bind. take and abandon copy or move those callbacks out under
 * the lock and call them only after releasing it.
 */
#include "net/piece_stream.h"

#include <utility>

namespace quelo::net {

PieceStream::PieceStream(std::function<void()> waiting) : waiting_(std::move(waiting)) {}

std::string PieceStream::take() {
  std::function<void()> resume;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text.swap(pending_);
    // Resumes only a transfer that was actually held; an ordinary take posts nothing.
    if (held_) resume = resume_;
    held_ = false;
  }
  if (resume) resume();
  return text;
}

void PieceStream::abandon() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mutex_);
    // A second abandon does nothing.
    if (abandoned_) return;
    abandoned_ = true;
    pending_.clear();
    // Frees the buffer, up to kHoldMark bytes or more, at once.
    pending_.shrink_to_fit();
    cancel = std::move(cancel_);
    resume_ = nullptr;
  }
  if (cancel) cancel();
}

bool PieceStream::hold_if_full() {
  std::lock_guard lock(mutex_);
  // held_ stays true until the next take. Without waiting_ nothing is ever gathered, because put
  // drops every piece.
  if (waiting_ && !abandoned_ && pending_.size() >= kHoldMark) held_ = true;
  return held_;
}

void PieceStream::put(std::string_view text) {
  if (text.empty() || !waiting_) return;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    // waiting_ fires only when the buffer goes from empty to non-empty, so three puts before one
    // take give one call.
    first = pending_.empty();
    pending_.append(text);
  }
  if (first) waiting_();
}

bool PieceStream::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

bool PieceStream::bind(std::function<void()> resume, std::function<void()> cancel) {
  std::lock_guard lock(mutex_);
  if (abandoned_) return false;
  resume_ = std::move(resume);
  cancel_ = std::move(cancel);
  return true;
}

void PieceStream::unbind() {
  std::lock_guard lock(mutex_);
  resume_ = nullptr;
  cancel_ = nullptr;
}

}  // namespace quelo::net
