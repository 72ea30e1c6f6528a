/*
 * Cuts the browser's NUL-ended byte stream into JSON messages and routes each one: an answer goes
 * to the callback waiting under its command's id, an event goes to the handler. Commands are
 * framed into `outgoing_` and written as far as the nonblocking pipe takes them, with a GLib watch
 * for the rest. A message past the limit keeps only its head, which is enough to fail the command
 * it answers. A failed read or write runs `close_pipe` once, which fails every waiting command and
 * then calls `closed_`.
 */
#include "platform/chromium/devtools_pipe.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quelo::platform::chromium {

// The lambda appends each piece unless the message would pass `max_`; from then on only the first
// `kKeptHead` bytes are kept. Example: with `max_` 10, 8 held bytes and a 5-byte piece make 13 >
// 10, so skipping starts; all 13 bytes still fit in the 256-byte head, and the message comes out
// not whole.
std::vector<FramedMessage> PipeFraming::feed(std::string_view bytes) {
  std::vector<FramedMessage> messages;
  const auto take = [this](std::string_view piece) {
    if (!skipping_ && partial_.size() + piece.size() > max_) {
      skipping_ = true;
      partial_.resize(std::min(partial_.size(), kKeptHead));
    }
    if (skipping_) {
      if (partial_.size() < kKeptHead) partial_.append(piece.substr(0, kKeptHead - partial_.size()));
      return;
    }
    partial_.append(piece);
  };
  // Each NUL ends one message and resets the state; bytes after the last NUL stay in `partial_`
  // for the next call.
  for (std::size_t end = bytes.find('\0'); end != std::string_view::npos; end = bytes.find('\0')) {
    take(bytes.substr(0, end));
    messages.push_back({.text = std::move(partial_), .whole = !skipping_});
    // A moved-from string's contents are unspecified, so it is cleared to start the next message
    // empty.
    partial_.clear();
    skipping_ = false;
    bytes.remove_prefix(end + 1);
  }
  take(bytes);
  return messages;
}

std::string frame_message(const nlohmann::json& message) {
  // A text the page sent that is not valid UTF-8 still travels, with the bad bytes replaced.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  return text;
}

DevToolsPipe::DevToolsPipe(int to_browser, int from_browser, EventHandler on_event,
                           std::function<void()> closed)
    : to_browser_(to_browser),
      from_browser_(from_browser),
      on_event_(std::move(on_event)),
      closed_(std::move(closed)) {
  // A write to a browser that has died would raise SIGPIPE and end Quelo without a word: the write fails with
  // EPIPE instead, the pipe closes and the window says why.
  ::signal(SIGPIPE, SIG_IGN);
  // Nonblocking ends make the write and read loops stop at EAGAIN instead of holding the UI
  // thread.
  g_unix_set_fd_nonblocking(to_browser_, TRUE, nullptr);
  g_unix_set_fd_nonblocking(from_browser_, TRUE, nullptr);
  read_source_ = g_unix_fd_add(from_browser_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               on_readable, this);
}

DevToolsPipe::~DevToolsPipe() {
  if (read_source_ != 0) g_source_remove(read_source_);
  if (write_source_ != 0) g_source_remove(write_source_);
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
}

void DevToolsPipe::send(std::string_view method, nlohmann::json params, std::string_view session,
                        Answered answered) {
  if (!open_) {
    if (answered)
      answered({.ok = false, .result = nlohmann::json::object(), .error = "the browser has gone"});
    return;
  }
  // Ids start at 1 and only rise, so each waiting answer is found by the "id" the browser echoes.
  nlohmann::json message{{"id", ++last_id_}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  // A command sent without a callback is not recorded; its answer finds nothing in `dispatch` and
  // is dropped.
  if (answered) waiting_.emplace(last_id_, std::move(answered));
  outgoing_ += frame_message(message);
  flush();
}

void DevToolsPipe::flush() {
  while (!outgoing_.empty()) {
    const ssize_t written = ::write(to_browser_, outgoing_.data(), outgoing_.size());
    if (written > 0) {
      outgoing_.erase(0, static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The browser reads slower than we write: the rest goes once the pipe has room.
      if (write_source_ == 0)
        write_source_ = g_unix_fd_add(to_browser_, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP),
                                      on_writable, this);
      return;
    }
    // A zero write or any other error, such as EPIPE after the browser died, ends the pipe.
    return close_pipe();
  }
}

gboolean DevToolsPipe::on_writable(gint, GIOCondition, gpointer data) {
  auto* pipe = static_cast<DevToolsPipe*>(data);
  // The id is cleared before flushing, so a pipe that fills again gets a new watch while this one
  // is removed.
  pipe->write_source_ = 0;
  pipe->flush();
  return G_SOURCE_REMOVE;
}

gboolean DevToolsPipe::on_readable(gint, GIOCondition, gpointer data) {
  auto* pipe = static_cast<DevToolsPipe*>(data);
  pipe->read_available();
  if (pipe->open_) return G_SOURCE_CONTINUE;
  pipe->read_source_ = 0;
  return G_SOURCE_REMOVE;
}

void DevToolsPipe::read_available() {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(from_browser_, buffer, sizeof buffer);
    if (got > 0) {
      for (const FramedMessage& message : framing_.feed({buffer, static_cast<std::size_t>(got)})) {
        if (message.whole)
          dispatch(message.text);
        else
          skip(message.text);
        // A callback may have closed the pipe by sending; the remaining messages are then dropped.
        if (!open_) return;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A read of 0 bytes is end of file; any other error is treated the same way.
    return close_pipe();  // end of file: the browser has gone
  }
}

void DevToolsPipe::dispatch(const std::string& text) {
  // QUELO_DEVTOOLS_TRACE=1 shows the start of every message from the browser, for developers.
  static const bool trace = std::getenv("QUELO_DEVTOOLS_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "devtools< %.400s\n", text.c_str());
  // Parsing does not throw: invalid text gives a discarded value, which is not an object and is
  // ignored.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const auto session = message.value("sessionId", std::string());
  if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    const auto found = waiting_.find(id->get<std::int64_t>());
    if (found == waiting_.end()) return;
    // The entry is taken out before the call, so a callback that sends more commands changes
    // `waiting_` without touching it.
    Answered answered = std::move(found->second);
    waiting_.erase(found);
    if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
      answered({.ok = false, .result = nlohmann::json::object(), .error = error->value("message", "")});
    } else {
      const auto result = message.find("result");
      answered(
          {.ok = true, .result = result != message.end() ? *result : nlohmann::json::object(), .error = {}});
    }
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  const auto params = message.find("params");
  on_event_(method->get_ref<const std::string&>(),
            params != message.end() ? *params : nlohmann::json::object(), session);
}

// Only answers whose head starts exactly with `{"id":` are matched. For example, a head of
// `{"id":42,"result":…` reads 42, and command 42 fails.
void DevToolsPipe::skip(std::string_view head) {
  std::fprintf(stderr, "quelo: a message from the browser longer than %zu MB was skipped\n",
               kMaxPipeMessageBytes / (1024 * 1024));
  // An answer names its command first: that command fails instead of waiting for ever.
  constexpr std::string_view kAnswer = "{\"id\":";
  if (!head.starts_with(kAnswer)) return;
  std::int64_t id = 0;
  const char* digits = head.data() + kAnswer.size();
  const auto [end, error] = std::from_chars(digits, head.data() + head.size(), id);
  if (error != std::errc() || end == digits) return;
  const auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  Answered answered = std::move(found->second);
  waiting_.erase(found);
  answered({.ok = false, .result = nlohmann::json::object(), .error = "the browser's answer was too long"});
}

void DevToolsPipe::close_pipe() {
  if (!open_) return;
  // Setting `open_` first makes later sends fail at once, even those made from the callbacks
  // below.
  open_ = false;
  // The map is moved out before the callbacks run, so their sends cannot change the map being
  // walked.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [id, answered] : waiting)
    answered({.ok = false, .result = nlohmann::json::object(), .error = "the browser has gone"});
  if (closed_) closed_();
}

}  // namespace quelo::platform::chromium
