// A piece stream: the pieces of a streamed body on their way from the network thread to whoever takes them (the
// bridge, which hands them on to the page's end of the stream, or quelo-invoke).
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quelo::net {

// Text gathers here until the receiver takes it, so a slow receiver gets fewer, larger pieces; once kHoldMark
// bytes wait, the transfer stops reading from its peer until the receiver has taken them, so memory stays
// bounded however slow the receiver is. Shared between the receiver and the transfer; every function may be
// called from any thread.
class PieceStream {
 public:
  static constexpr std::size_t kHoldMark = 64 * 1024;

  // `waiting` is called, with no lock held, each time text arrives while none was waiting. Without it the
  // stream drops every piece: the caller wants only the result.
  explicit PieceStream(std::function<void()> waiting = {});

  // The receiver's side.
  // Everything gathered since the last take ("" when nothing); a held transfer reads on.
  std::string take();
  // The receiver takes no more: the transfer is dropped and its completion released uncalled.
  void abandon();

  // The transfer's side.
  // Whether the transfer must stop reading for now; when true, the stream resumes it on the next take.
  bool hold_if_full();
  void put(std::string_view text);
  bool abandoned() const;
  // How the stream reaches the running transfer; false when the receiver has already gone.
  bool bind(std::function<void()> resume, std::function<void()> cancel);
  void unbind();

 private:
  const std::function<void()> waiting_;
  mutable std::mutex mutex_;
  std::string pending_;
  bool held_ = false;
  bool abandoned_ = false;
  std::function<void()> resume_;
  std::function<void()> cancel_;
};

}  // namespace quelo::net
