/*
 * Serves one fixed HTML page over HTTP on a loopback port from its own thread. The constructor
 * queues the first accept before starting the thread that runs the I/O context, so run has work
 * and does not return at once. Each connection is read up to the blank line ending the request
 * head, answered, and shut down, while the acceptor re-arms. The destructor stops the context and
 * joins.
 */
#include "page_server.h"

#include <boost/asio.hpp>
#include <thread>

namespace arvix::test {

namespace asio = boost::asio;
using asio::ip::tcp;

struct PageServer::State {
  std::string html;
  asio::io_context io;
  // Port 0 lets the system pick a free port; Url reads the chosen one back.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      Serve(std::make_shared<tcp::socket>(std::move(socket)));
      Accept();
    });
  }

  // Reads up to the end of the request head, answers, and closes.
  void Serve(std::shared_ptr<tcp::socket> socket) {
    auto buffer = std::make_shared<asio::streambuf>();
    asio::async_read_until(*socket, *buffer, "\r\n\r\n", [this, socket, buffer](boost::system::error_code ec, size_t) {
      if (ec) return;
      auto reply = std::make_shared<std::string>(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
          std::to_string(html.size()) + "\r\n\r\n" + html);
      // The reply string, socket and buffer are captured so they outlive the asynchronous
      // operations.
      asio::async_write(*socket, asio::buffer(*reply), [socket, reply](boost::system::error_code, size_t) {
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
      });
    });
  }
};

PageServer::PageServer(std::string html) : state_(std::make_unique<State>()) {
  state_->html = std::move(html);
  state_->Accept();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

PageServer::~PageServer() {
  state_->io.stop();
  state_->thread.join();
}

std::string PageServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/";
}

}  // namespace arvix::test
