#pragma once
// WebSocket endpoints of the server's own (not proxied): a handler that
// accepts an upgrade leaves a WebSocketOrder in its context; the server then
// completes the handshake on the connection and carries text messages both
// ways until either side closes.
//
// Threads: the order's callbacks run on the connection's thread, one at a
// time, in the order of the events. A WebSocketPeer may be used from any
// thread and outlive its connection (its operations then do nothing).
#include <functional>
#include <memory>
#include <string>

namespace server {

// The server's end of one accepted WebSocket.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  // Queues a text message; sent in the order of the calls. Nothing happens
  // once the connection has ended.
  virtual void Send(std::string text) = 0;
  // Ends the connection with a close frame ("policy violation" when
  // `refused`, "normal" otherwise).
  virtual void Close(bool refused = false) = 0;
};

struct WebSocketOrder {
  // Echoed as the chosen "Sec-WebSocket-Protocol"; empty: none chosen.
  std::string subprotocol;
  // The largest message accepted; a larger one ends the connection.
  size_t max_message_bytes = 4 << 20;
  // The most bytes of outgoing messages held for a client that does not
  // read them; 0: no bound. A Send that would exceed it ends the connection
  // at once (no close frame: the client is not reading) after calling
  // on_overflow with the bytes that would have been held, and then
  // on_close.
  size_t max_queued_bytes = 0;
  std::function<void(size_t wanted_bytes)> on_overflow;
  // After the handshake: the peer to send through. Not called when the
  // handshake fails.
  std::function<void(std::shared_ptr<WebSocketPeer>)> on_open;
  std::function<void(std::string text)> on_message;
  // Once, after on_open, when the connection has ended for any reason (the
  // client left, a close, the server's closing does not call it).
  std::function<void()> on_close;
};

}  // namespace server
