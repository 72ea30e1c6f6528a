// The DevTools protocol over the browser's pipe (--remote-debugging-pipe): fd 3 of the browser takes our
// commands, fd 4 gives its answers and events, each message one JSON text ended by a NUL byte. Nothing
// listens on a port, so no other program or user of the machine can reach the browser this way.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quelo::platform::chromium {

// The most one message from the browser may hold. Whatever a page writes to its console reaches us as an
// event, and the avatar's frame decides how much that is.
inline constexpr std::size_t kMaxPipeMessageBytes = 32u * 1024 * 1024;

// One message cut from the stream: whole, or only its first bytes when it was longer than the framing's limit
// (the rest was dropped as it came, never held).
struct FramedMessage {
  std::string text;
  bool whole = true;

  bool operator==(const FramedMessage&) const = default;
};

// Cuts the incoming byte stream into messages at each NUL; a message may arrive in any number of reads.
class PipeFraming {
 public:
  explicit PipeFraming(std::size_t max_message_bytes = kMaxPipeMessageBytes) : max_(max_message_bytes) {}
  // Returns the messages completed by these bytes, in order.
  std::vector<FramedMessage> feed(std::string_view bytes);
  // Bytes of a message not yet ended, as held.
  std::size_t pending() const { return partial_.size(); }

 private:
  static constexpr std::size_t kKeptHead = 256;  // enough to find a too long answer's command
  std::size_t max_;
  std::string partial_;
  bool skipping_ = false;  // the message now arriving is too long: only its head is kept
};

// One message on its way to the browser: the JSON text and its ending NUL.
std::string frame_message(const nlohmann::json& message);

// The answer to one command: its result object, or the browser's error message.
struct CommandAnswer {
  bool ok = false;
  nlohmann::json result;  // {} when the command failed
  std::string error;
};

// Runs on the GLib main context of the thread that created it (the UI thread): every callback comes there.
class DevToolsPipe {
 public:
  using Answered = std::function<void(const CommandAnswer&)>;
  // method, params, sessionId ("" for the browser's own session)
  using EventHandler =
      std::function<void(std::string_view method, const nlohmann::json& params, std::string_view session)>;

  // Takes the two ends: `to_browser` is written, `from_browser` is read. `closed` is called once when the
  // browser's end goes away (the browser exited or closed the pipe).
  DevToolsPipe(int to_browser, int from_browser, EventHandler on_event, std::function<void()> closed);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Sends a command; `answered`, when given, hears its answer. A command sent after the pipe closed is
  // answered at once with an error.
  void send(std::string_view method, nlohmann::json params = nlohmann::json::object(),
            std::string_view session = {}, Answered answered = {});

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer data);
  void read_available();
  void flush();
  void dispatch(const std::string& text);
  void skip(std::string_view head);
  void close_pipe();

  int to_browser_;
  int from_browser_;
  guint read_source_ = 0;
  guint write_source_ = 0;
  std::string outgoing_;
  PipeFraming framing_;
  std::int64_t last_id_ = 0;
  std::map<std::int64_t, Answered> waiting_;
  EventHandler on_event_;
  std::function<void()> closed_;
  bool open_ = true;
};

}  // namespace quelo::platform::chromium
