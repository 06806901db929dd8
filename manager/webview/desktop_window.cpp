#include "webview/desktop_window.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/webview.h"
#include "webview/registries.h"

namespace webview {
namespace {

// The binding entry: the kit's call-back for a page's call of the name
// bound at `index` on `window`.
void bindingEntry(platform::WebViewWindow* window, const std::string& seq, const std::string& request,
                  std::uintptr_t index) {
  const BindReply reply = bindingCall(index, seq, request);
  window->Return(seq, reply.status, reply.result);
}

// The kit's side of one dispatch: runs the dispatch entry of its index, or,
// when the kit drops it unrun (the window is destroyed first), takes the
// function out of the registry so that it and what it holds go too.
class DispatchTicket {
 public:
  explicit DispatchTicket(std::uintptr_t index) : index_(index) {}
  ~DispatchTicket() {
    if (!ran_) (void)ProcessRegistries().TakeDispatch(index_);
  }
  DispatchTicket(const DispatchTicket&) = delete;
  DispatchTicket& operator=(const DispatchTicket&) = delete;
  void Run() {
    ran_ = true;
    dispatchEntry(index_);
  }

 private:
  const std::uintptr_t index_;
  bool ran_ = false;  // window thread only
};

class DesktopWindow final : public Window {
 public:
  explicit DesktopWindow(std::unique_ptr<platform::WebViewWindow> window) : w(std::move(window)) {}
  ~DesktopWindow() override { Destroy(); }

  errors::Error Bind(const std::string& name, BoundCallHandler handler) override {
    if (!handler) return errors::New("only functions can be bound");
    if (!w) return errors::New("cannot bind " + name + ": the window is destroyed");
    const std::uintptr_t index = ProcessRegistries().AddBinding(std::move(handler));
    platform::WebViewWindow* window = w.get();
    if (!w->Bind(name, [window, index](const std::string& seq, const std::string& request) {
          bindingEntry(window, seq, request, index);
        })) {
      return errors::New("cannot bind " + name + ": not a script name, or bound already");
    }
    return {};
  }

  void Destroy() override {
    std::unique_ptr<platform::WebViewWindow> gone;
    {
      std::unique_lock lock(mu);
      gone = std::move(w);
    }
    // Destroyed outside the lock: Dispatch and Terminate from other threads
    // only wait for the pointer, never for the window's teardown.
  }

  void Dispatch(std::function<void()> task) override {
    std::shared_lock lock(mu);
    if (!w) return;
    const std::uintptr_t index = ProcessRegistries().AddDispatch(std::move(task));
    auto ticket = std::make_shared<DispatchTicket>(index);
    w->Dispatch([ticket] { ticket->Run(); });
  }

  void Terminate() override {
    std::shared_lock lock(mu);
    if (w) w->Terminate();
  }

  void Eval(const std::string& script) override {
    if (w) w->Eval(script);
  }
  void Init(const std::string& script) override {
    if (w) w->Init(script);
  }
  void Navigate(const std::string& url) override {
    if (w) w->Navigate(url);
  }
  void Run() override {
    if (w) w->Run();
  }
  void SetHtml(const std::string& html) override {
    if (w) w->SetHtml(html);
  }
  void SetSize(int width, int height, Hint hint) override {
    if (w) w->SetSize(width, height, static_cast<platform::WebViewSizeHint>(hint));
  }
  void SetTitle(const std::string& title) override {
    if (w) w->SetTitle(title);
  }
  platform::NativeWindow NativeHandle() const override { return w ? w->Window() : platform::NativeWindow{}; }

 private:
  // Guards the pointer against Destroy for the calls of other threads; the
  // window thread's own calls need no lock (Destroy runs on that thread).
  mutable std::shared_mutex mu;
  std::unique_ptr<platform::WebViewWindow> w;
};

}  // namespace

std::pair<std::unique_ptr<Window>, errors::Error> NewWindow(bool debug, platform::NativeWindow parent) {
  if (parent) return {nullptr, errors::New("cannot create the window: a parent window is not supported")};
  std::string error;
  std::unique_ptr<platform::WebViewWindow> window = platform::WebViewWindow::Create(debug, &error);
  if (!window) return {nullptr, errors::New("cannot create the window: " + error)};
  return {std::make_unique<DesktopWindow>(std::move(window)), errors::Error{}};
}

std::pair<std::unique_ptr<Window>, errors::Error> newWebView(const DesktopActions& actions) {
  auto [window, err] = NewWindow(false, {});
  if (err) return {nullptr, err};
  return {newWebView(std::move(window), actions), errors::Error{}};
}

std::pair<std::unique_ptr<WebView>, errors::Error> NewWebView(devices::DeviceManager& devices,
                                                              parameters::ParametersManager& params,
                                                              parameters::UserParametersManager& user_params,
                                                              const vdm::AppDescription& app, DesktopActions actions) {
  auto [window, err] = NewWindow(false, {});
  if (err) return {nullptr, err};
  return {NewWebView(std::move(window), devices, params, user_params, app, std::move(actions)), errors::Error{}};
}

}  // namespace webview
