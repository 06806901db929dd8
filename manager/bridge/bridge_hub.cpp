/*
 * Keeps the browser bridge's state behind one mutex and connects it to the web server. Install
 * adds three routes. A middleware adds the client script and the Init scripts to HTML responses
 * once the inner handler has run. A socket route checks each page and accepts a WebSocket whose
 * callbacks add it to and remove it from pages_. A third route serves the stored HTML. Page
 * messages are parsed on server threads and queued on loop_, so handlers run on the thread that
 * runs that queue; replies go back by page id. Peers and handlers are copied out under the lock
 * and used after it is released, and every callback holds the hub only weakly.
 */
#include "bridge/bridge_hub.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "bridge/bridge_messages.h"
#include "bridge/page_guard.h"
#include "bridge/page_injection.h"
#include "tools/plog/plog.h"
#include "vdm/web_server.h"

namespace bridge {
namespace {

// The client script, from the embedded site.
const std::string& ClientScript() {
  // The lambda runs once, on the first call (function-local static initialisation), and its copy
  // of the file's text is kept for the rest of the process.
  static const std::string script = [] {
    const ginutils::MemFile* file = vdm::SiteFiles()->Open("static/js/bridge.js");
    if (file == nullptr) plog::Fatal("the embedded site has no \"static/js/bridge.js\"");
    return file->data;
  }();
  return script;
}

// Compares only the first nine characters, ignoring case, so "text/html; charset=utf-8" and
// "TEXT/HTML" both match, while "text/plain" (first nine "text/plai") and any type shorter than
// nine characters do not.
bool IsHtml(const server::Response& response) {
  const std::string type = response.header.Get("Content-Type");
  return type.size() >= 9 && server::EqualFold(std::string_view(type).substr(0, 9), "text/html");
}

}  // namespace

Hub::Hub(int port, std::string token) : port_(port), token_(std::move(token)) {}

void Hub::AddBinding(const std::string& name, webview::BoundCallHandler handler) {
  std::lock_guard lock(mutex_);
  // names_ keeps the order of first binding and feeds the page's name list; binding the same name
  // again replaces its handler without a second entry.
  if (handlers_.count(name) == 0) names_.push_back(name);
  // Stored as a shared pointer to const so RunCall can keep calling a handler after the lock is
  // released, even if a new binding replaces it meanwhile.
  handlers_[name] = std::make_shared<const webview::BoundCallHandler>(std::move(handler));
}

void Hub::AddInit(const std::string& script) {
  std::lock_guard lock(mutex_);
  inits_.push_back(script);
}

void Hub::SetTitle(const std::string& title) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the broadcast so a page that opens later gets the title from on_open; a page
    // opening between the two steps may receive it twice.
    title_ = title;
  }
  Broadcast(TitleMessage(title));
}

void Hub::SetHtml(const std::string& html) {
  std::lock_guard lock(mutex_);
  // Only stored here; the route at kHtmlPath serves it and BridgeWindow::SetHtml tells the pages
  // to go there.
  html_ = html;
}

void Hub::Broadcast(const std::string& message) {
  std::vector<std::shared_ptr<server::WebSocketPeer>> peers;
  {
    std::lock_guard lock(mutex_);
    // The peers are copied under the lock and sent to after it is released, so a slow Send never
    // holds up other threads using the hub.
    for (const auto& [id, page] : pages_) peers.push_back(page.peer);
  }
  for (const auto& peer : peers) peer->Send(message);
}

void Hub::SendTo(uint64_t page, std::string message) {
  std::shared_ptr<server::WebSocketPeer> peer;
  {
    std::lock_guard lock(mutex_);
    const auto found = pages_.find(page);
    if (found == pages_.end()) return;  // the page has gone: its reply with it
    peer = found->second.peer;
  }
  // Sent outside the lock, like Broadcast; the shared pointer keeps the peer object alive even if
  // on_close erases the page meanwhile.
  peer->Send(std::move(message));
}

void Hub::Shutdown() {
  std::map<uint64_t, Page> pages;
  {
    std::lock_guard lock(mutex_);
    // shut_ makes OnSocket and on_open refuse every later page; the swap empties pages_, so
    // on_close callbacks for the closed sockets find nothing to erase.
    shut_ = true;
    pages.swap(pages_);
  }
  for (const auto& [id, page] : pages) page.peer->Close();
  // Drops queued tasks, including bound calls whose pages were just closed.
  loop_.Clear();
}

void Hub::OnSocket(server::Context& context) {
  const server::Request& request = context.Req();
  // RefusalOf checks the token, Origin and Host; an empty string means the page passes, and only
  // then is shut_ read.
  std::string refusal = RefusalOf(request, port_, token_);
  if (refusal.empty()) {
    std::lock_guard lock(mutex_);
    // The text the Destroy test waits for in the log.
    if (shut_) refusal = "the window is closed";
  }
  if (!refusal.empty()) {
    plog::Level(plog::warning, "bridge: refused the page socket of %s: %s", request.remote_addr, refusal);
    context.String(403, "403 Forbidden");
    return;
  }
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // next_page_ starts at 1 and only grows, so an id never names two pages and a reply meant for
    // a page that left cannot reach a newer one.
    id = next_page_++;
  }
  server::WebSocketOrder order;
  order.subprotocol = std::string(kSubprotocol);
  // 8 << 20 is 8,388,608 bytes (8 MiB) of unsent frames for one page.
  order.max_queued_bytes = kMaxQueuedBytes;
  // Captures the id and the address by value because the server may call it long after this
  // request's context is gone.
  order.on_overflow = [id, remote = request.remote_addr](size_t wanted) {
    plog::Level(plog::warning,
                "bridge: dropped the socket of page %d (%s): %d bytes would wait for it to read them, more than the %d "
                "held for one page",
                id, remote, wanted, kMaxQueuedBytes);
  };
  // Weak so the server's socket callbacks do not keep the hub alive past the window; once it is
  // gone, a new socket is closed and the other callbacks do nothing.
  std::weak_ptr<Hub> weak = weak_from_this();
  order.on_open = [weak, id](std::shared_ptr<server::WebSocketPeer> peer) {
    const auto hub = weak.lock();
    if (!hub) return peer->Close();
    std::string title;
    {
      std::lock_guard lock(hub->mutex_);
      // Checked again under the lock because Shutdown may have run between the check in OnSocket
      // and the socket's opening.
      if (hub->shut_) return peer->Close();
      hub->pages_[id] = Page{peer};
      title = hub->title_;
    }
    // An empty title means none has been set, and nothing is sent.
    if (!title.empty()) peer->Send(TitleMessage(title));
  };
  order.on_message = [weak, id](std::string text) {
    if (const auto hub = weak.lock()) hub->OnMessage(id, text);
  };
  order.on_close = [weak, id] {
    const auto hub = weak.lock();
    if (!hub) return;
    std::lock_guard lock(hub->mutex_);
    // Erasing an id that is absent, as after Shutdown, does nothing.
    hub->pages_.erase(id);
  };
  context.AcceptWebSocket(std::move(order));
}

// Runs on a server thread. A malformed message is logged and dropped with no reply, and the page's
// socket stays open for its next call.
void Hub::OnMessage(uint64_t page, const std::string& text) {
  auto parsed = ParsePageCall(text);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    plog::Level(plog::warning, "bridge: page %d sent %s", page, *problem);
    return;
  }
  PageCall call = std::move(std::get<PageCall>(parsed));
  // The parsed call moves into the task; a task that runs after the hub is gone does nothing.
  loop_.Push([weak = weak_from_this(), page, call = std::move(call)] {
    if (const auto hub = weak.lock()) hub->RunCall(page, call.name, call.seq, call.args);
  });
}

// The handler is looked up when the task runs, not when the message arrived, and it is called
// without the lock, so it may itself call Bind, Eval or SetTitle.
void Hub::RunCall(uint64_t page, const std::string& name, const std::string& seq, const std::string& args) {
  std::shared_ptr<const webview::BoundCallHandler> handler;
  {
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(name);
    if (found != handlers_.end()) handler = found->second;
  }
  if (!handler) {
    // json(...).dump() turns the text into a JSON string literal, such as "\"go_unknown is not a
    // bound function\"", which ReplyMessage accepts as JSON.
    SendTo(page, ReplyMessage(seq, -1, nlohmann::json(name + " is not a bound function").dump()));
    return;
  }
  const webview::BindReply reply = (*handler)(seq, args);
  // ReplyMessage replaces a result that is not JSON text with a rejection; if the page left
  // meanwhile, SendTo drops the reply.
  SendTo(page, ReplyMessage(seq, reply.status, reply.result));
}

std::string Hub::ScriptBlock() {
  std::vector<std::string> inits;
  nlohmann::json names = nlohmann::json::array();
  {
    std::lock_guard lock(mutex_);
    inits = inits_;
    for (const std::string& name : names_) names.push_back(name);
  }
  // The names array is set as a global in the same element, ahead of the client script, so the
  // script finds them when it runs; with one binding the element starts with
  // window.__arvixBridgeNames=["go_getDevicesCount"];.
  std::string block = ScriptElement("window.__arvixBridgeNames=" + names.dump() + ";\n" + ClientScript());
  // Each Init script gets its own element, in AddInit order; the tests show a "</script>" inside
  // one written as "<\/script>".
  for (const std::string& init : inits) block += ScriptElement(init);
  return block;
}

void Hub::Inject(server::Context& context) {
  server::Response& response = context.Resp();
  // Proxied, WebSocket, non-200 and non-HTML responses pass through unchanged.
  if (context.ProxyRequested() || context.WebSocketRequested() || response.status != 200 || !IsHtml(response)) return;
  // The body is taken from body when that is non-empty, otherwise from fixed_body.
  const std::string_view body = response.body.empty() ? response.fixed_body : std::string_view(response.body);
  response.body = InjectAtHeadStart(body, ScriptBlock());
  // fixed_body is cleared so the response carries only the injected body.
  response.fixed_body = {};
  // The page carries the Init scripts of this run.
  response.header.Set("Cache-Control", "no-store");
}

void Hub::Install(server::Router& router) {
  std::weak_ptr<Hub> weak = weak_from_this();
  router.Use([weak](server::Context& context, const std::function<void()>& next) {
    // next() runs first so the injection sees the finished response; once the hub is gone, pages
    // are served without the bridge's scripts.
    next();
    if (const auto hub = weak.lock()) hub->Inject(context);
  });
  router.GET(kSocketPath, [weak](server::Context& context) {
    const auto hub = weak.lock();
    // With the hub gone, every page is refused.
    if (!hub) return context.String(403, "403 Forbidden");
    hub->OnSocket(context);
  });
  router.GET(kHtmlPath, [weak](server::Context& context) {
    const auto hub = weak.lock();
    std::string html;
    if (hub) {
      std::lock_guard lock(hub->mutex_);
      html = hub->html_;
    }
    // As a 200 text/html response it passes through the middleware, which adds the bridge's
    // scripts; once the hub is gone, the body is empty.
    context.Data(200, "text/html; charset=utf-8", std::move(html));
  });
}

}  // namespace bridge
