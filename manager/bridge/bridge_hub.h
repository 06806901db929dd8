#pragma once
// The shared state of the browser bridge: the connected pages, the bound
// names with their handlers, the Init scripts, and the window thread's task
// queue. Held by the window and by the server's routes; every member is
// safe to use from any thread (one lock, never held while a handler, a task
// or a send runs).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/task_queue.h"
#include "server/router.h"
#include "webview/window.h"

namespace bridge {

inline constexpr std::string_view kSocketPath = "/bridge/socket";
inline constexpr std::string_view kHtmlPath = "/bridge/page";
// The most bytes of replies and scripts held for one page that does not
// read them; beyond it the page's socket is dropped (and the drop logged).
inline constexpr size_t kMaxQueuedBytes = 8 << 20;

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  Hub(int port, std::string token);

  int Port() const noexcept { return port_; }
  const std::string& Token() const noexcept { return token_; }
  TaskQueue& Loop() noexcept { return loop_; }

  void AddBinding(const std::string& name, webview::BoundCallHandler handler);
  void AddInit(const std::string& script);
  void SetTitle(const std::string& title);
  void SetHtml(const std::string& html);
  // Sends `message` to every connected page.
  void Broadcast(const std::string& message);
  // Closes every page's socket, refuses new ones, drops queued tasks.
  void Shutdown();

  void Install(server::Router& router);

 private:
  struct Page {
    std::shared_ptr<server::WebSocketPeer> peer;
  };

  void OnSocket(server::Context& context);
  void OnMessage(uint64_t page, const std::string& text);
  // On the window thread.
  void RunCall(uint64_t page, const std::string& name, const std::string& seq, const std::string& args);
  void SendTo(uint64_t page, std::string message);
  // The <script> elements put at the start of every page.
  std::string ScriptBlock();
  void Inject(server::Context& context);

  const int port_;
  const std::string token_;
  TaskQueue loop_;

  std::mutex mutex_;
  bool shut_ = false;
  uint64_t next_page_ = 1;
  std::map<uint64_t, Page> pages_;
  std::vector<std::string> names_;
  std::map<std::string, std::shared_ptr<const webview::BoundCallHandler>> handlers_;
  std::vector<std::string> inits_;
  std::string title_;
  std::string html_;
};

}  // namespace bridge
