#pragma once
// A tiny HTTP server on 127.0.0.1 that answers every request with one page,
// so that a page can have a real origin (cookies, storage). Serves on its own
// thread until destroyed.
#include <memory>
#include <string>

namespace arvix::test {

class PageServer {
 public:
  explicit PageServer(std::string html);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string Url() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace arvix::test
