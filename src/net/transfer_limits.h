// The bounds every transfer on the network thread keeps, in one place. Each ends the call with a plain error
// ("... for url (…)" after the commands' own prefix) instead of a wait or a growth without end.
#pragma once

#include <chrono>
#include <cstddef>

namespace quelo::net {

struct TransferLimits {
  // Reaching the peer: name lookup, TCP, TLS and a proxy's tunnel. A gateway on the same machine or network
  // is reached in milliseconds; 30 s leaves room for a slow VPN or a laptop waking up, and an address that
  // takes no connection ends in an error instead of the system's minutes of retries.
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // Nothing received for this long, at any point of a hop. The gateway gives an agent run up to 600 s and may
  // send nothing until it ends, so only a peer silent for longer than that is taken as gone. There is no
  // limit on the length of the whole exchange: a streamed reply may run for as long as its peer keeps
  // talking. Time in which the receiver holds the transfer (a busy page) does not count.
  std::chrono::milliseconds stall = std::chrono::seconds(660);
  // A body held whole before the call settles: http_post's, chat_with_openclaw's, gateway_check's, and the
  // body of a streamed call answered outside 2xx. Chat replies are text, a model list is a few KiB and an
  // error a line or two, so 4 MiB is far beyond any of them, while its decoded text (at most three times the
  // bytes) is still cheap to hold and to hand to the page in one message. A 2xx body that goes out in pieces
  // is not held and has no cap: the receiver's hold mark bounds it.
  std::size_t buffered_body_bytes = 4 * 1024 * 1024;
};

}  // namespace quelo::net
