// The server's own WebSocket endpoints: the handshake on an upgraded
// connection, a reading loop that hands each text message to the order, and
// a queue of outgoing messages written one at a time.
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>

#include "server/beast_exchange.h"

namespace server::detail {
namespace {

namespace websocket = beast::websocket;

class WebSocketSession;

// What the order's owner holds: a handle that stays valid after the
// connection is gone (the session clears it when it ends).
class PeerHandle : public WebSocketPeer {
 public:
  explicit PeerHandle(const std::shared_ptr<WebSocketSession>& session) : session_(session) {}
  void Send(std::string text) override;
  void Close(bool refused) override;
  void Detach() {
    std::lock_guard lock(mutex_);
    session_.reset();
  }

 private:
  // Runs `work` on the connection's thread while the connection lives.
  template <class Work>
  void Post(Work work);

  std::mutex mutex_;
  std::weak_ptr<WebSocketSession> session_;
};

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Stream stream, WebSocketOrder order)
      : ws_(std::move(stream)), order_(std::move(order)) {}

  void Start(beast::flat_buffer buffer, const ClientParser::value_type& parsed) {
    // Kept with the session until the handshake is done.
    request_.base() = parsed.base();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([subprotocol = order_.subprotocol](websocket::response_type& response) {
      if (!subprotocol.empty()) response.set(http::field::sec_websocket_protocol, subprotocol);
    }));
    ws_.read_message_max(order_.max_message_bytes);
    // A client sends its first frame only after the handshake's answer, so
    // nothing of the connection is lost with the bytes read so far (none).
    (void)buffer;
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->peer_ = std::make_shared<PeerHandle>(self);
      if (self->order_.on_open) self->order_.on_open(self->peer_);
      self->Read();
    });
  }

  // Runs on the connection's thread.
  void Queue(std::string text) {
    if (ended_ || closing_) return;
    if (order_.max_queued_bytes != 0 && queued_bytes_ + text.size() > order_.max_queued_bytes) {
      if (order_.on_overflow) order_.on_overflow(queued_bytes_ + text.size());
      return End();
    }
    queued_bytes_ += text.size();
    outgoing_.push_back(std::move(text));
    if (outgoing_.size() == 1) Write();
  }

  void CloseFromOwner(bool refused) {
    if (ended_ || closing_) return;
    closing_ = true;
    refused_ = refused;
    if (!outgoing_.empty()) return;  // closed once the queue is written
    StartClose(refused);
  }

  Stream::executor_type Executor() { return beast::get_lowest_layer(ws_).get_executor(); }

 private:
  void Read() {
    ws_.async_read(input_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->End();
      std::string text = beast::buffers_to_string(self->input_.data());
      self->input_.consume(self->input_.size());
      if (self->order_.on_message && self->ws_.got_text()) self->order_.on_message(std::move(text));
      self->Read();
    });
  }

  void Write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outgoing_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      // Ended meanwhile (the queue overflowed, the client left): the rest
      // of the queue is gone even when this write itself succeeded.
      if (ec || self->ended_) return self->End();
      self->queued_bytes_ -= self->outgoing_.front().size();
      self->outgoing_.pop_front();
      if (!self->outgoing_.empty()) return self->Write();
      if (self->closing_) self->StartClose(self->refused_);
    });
  }

  void StartClose(bool refused) {
    refused_ = refused;
    ws_.async_close(refused ? websocket::close_code::policy_error : websocket::close_code::normal,
                    [self = shared_from_this()](beast::error_code) {});
  }

  void End() {
    if (ended_) return;
    ended_ = true;
    // A write in flight still reads the first message until its handler
    // runs; the others go now.
    if (!outgoing_.empty()) outgoing_.erase(outgoing_.begin() + 1, outgoing_.end());
    queued_bytes_ = 0;
    if (peer_) peer_->Detach();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    if (order_.on_close) order_.on_close();
  }

  websocket::stream<Stream> ws_;
  WebSocketOrder order_;
  http::request<http::empty_body> request_;
  std::shared_ptr<PeerHandle> peer_;
  beast::flat_buffer input_;
  std::deque<std::string> outgoing_;
  size_t queued_bytes_ = 0;  // the sizes of the messages in outgoing_
  bool closing_ = false;
  bool refused_ = false;
  bool ended_ = false;
};

template <class Work>
void PeerHandle::Post(Work work) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<WebSocketSession> session = session_.lock();
  if (!session) return;
  asio::post(session->Executor(), [session, work = std::move(work)]() mutable { work(*session); });
}

void PeerHandle::Send(std::string text) {
  Post([text = std::move(text)](WebSocketSession& session) mutable { session.Queue(std::move(text)); });
}

void PeerHandle::Close(bool refused) {
  Post([refused](WebSocketSession& session) { session.CloseFromOwner(refused); });
}

}  // namespace

void RunWebSocket(Stream stream, beast::flat_buffer buffer, const ClientParser::value_type& request,
                  WebSocketOrder order) {
  stream.expires_never();
  auto session = std::make_shared<WebSocketSession>(std::move(stream), std::move(order));
  session->Start(std::move(buffer), request);
}

}  // namespace server::detail
