// The web view window over WebKitGTK. The only translation unit that
// includes WebKit's headers: they are large and slow to compile.
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "own_windows.h"
#include "platform/paths.h"
#include "platform/webview.h"

namespace platform {
namespace {

// The message handler through which the page's bound functions reach us.
constexpr const char* kHandlerName = "arvix";

// Runs first in every page: keeps the calls in flight and settles them when
// the program replies. Each page load gets a fresh random prefix for its
// sequence ids, so a late reply meant for a page that has been left cannot
// settle a promise of the next page.
constexpr const char* kHostScript = R"JS(
(function () {
  if (window.__arvixHost) return;
  const handler = window.webkit.messageHandlers.arvix;
  const pending = new Map();
  const load = Math.random().toString(36).slice(2);
  let next = 0;
  const call = (name, args) => new Promise((resolve, reject) => {
    const request = JSON.stringify(args);
    const seq = load + '.' + (++next);
    pending.set(seq, { resolve, reject });
    handler.postMessage(name + '\n' + seq + '\n' + request);
  });
  Object.defineProperty(window, '__arvixHost', { value: Object.freeze({
    bind(name) { window[name] = (...args) => call(name, args); },
    settle(seq, status, text) {
      const p = pending.get(seq);
      if (!p) return;
      pending.delete(seq);
      let value;
      try { value = JSON.parse(text); } catch (e) { p.reject(String(e)); return; }
      if (status === 0) p.resolve(value); else p.reject(value);
    },
  }) });
})();
)JS";

// A text as a JavaScript string literal.
std::string Quote(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ProfileFolder() {
  if (const char* folder = g_getenv("WEBVIEW2_DATA_FOLDER"); folder && *folder) return folder;
  const auto roaming = RoamingAppDataFolder();
  const std::string name = ExecutablePath().filename().string();
  return roaming ? (*roaming / name).string() : (TempFolder() / name).string();
}

// WebKit composites pages with the GPU and hands frames to the window in
// DMA-BUF buffers. Without a GPU render node (a virtual X server, a
// container) it still starts, but the window stays empty; there pages are
// painted by the processor into the window directly. Values the user set
// are kept.
void ChooseFrameTransport() {
  std::error_code ec;
  bool render_node = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    render_node = render_node || entry.path().filename().string().rfind("renderD", 0) == 0;
  if (render_node) return;
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

// What the window thread and the queued sources share. Sources hold a
// reference of their own, so a source that fires after the window is gone
// finds it marked dead instead of reading freed memory.
struct Shared {
  std::mutex mutex;
  std::deque<WebViewWindow::Task> queue;  // guarded by mutex
  bool drain_scheduled = false;           // guarded by mutex
  bool alive = true;                      // guarded by mutex
  std::atomic<bool> quit_requested{false};
  GMainLoop* loop = nullptr;  // window thread only
};

using SharedRef = std::shared_ptr<Shared>;

void DeleteRef(gpointer data) { delete static_cast<SharedRef*>(data); }

// Runs one queued task per pass of the loop, so that window events keep
// flowing between tasks; the one source keeps the tasks in order.
gboolean DrainOne(gpointer data) {
  Shared& s = **static_cast<SharedRef*>(data);
  WebViewWindow::Task task;
  {
    std::lock_guard lock(s.mutex);
    if (!s.alive || s.queue.empty()) {
      s.drain_scheduled = false;
      return G_SOURCE_REMOVE;
    }
    task = std::move(s.queue.front());
    s.queue.pop_front();
  }
  task();
  return G_SOURCE_CONTINUE;
}

gboolean QuitIfRequested(gpointer data) {
  Shared& s = **static_cast<SharedRef*>(data);
  if (s.loop && s.quit_requested.exchange(false)) g_main_loop_quit(s.loop);
  return G_SOURCE_REMOVE;
}

void EndLoop(Shared& s) {
  if (s.loop)
    g_main_loop_quit(s.loop);
  else
    s.quit_requested = true;
}

}  // namespace

struct WebViewWindow::Impl {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  NativeWindow handle;
  SharedRef shared = std::make_shared<Shared>();
  std::map<std::string, BindHandler> bindings;

  void AddUserScript(const std::string& script) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  void Evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // "name\nseq\nrequest", as the host script posts it.
  void OnMessage(const std::string& message) {
    const auto first = message.find('\n');
    const auto second = first == std::string::npos ? first : message.find('\n', first + 1);
    if (second == std::string::npos) return;
    auto it = bindings.find(message.substr(0, first));
    if (it == bindings.end()) return;
    // A copy, so that a handler that binds another name cannot invalidate itself.
    BindHandler handler = it->second;
    handler(message.substr(first + 1, second - first - 1), message.substr(second + 1));
  }

  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    static_cast<Impl*>(data)->OnMessage(message);
  }
};

std::unique_ptr<WebViewWindow> WebViewWindow::Create(bool debug, std::string* error) {
  if (!desktop::EnsureWindowThread(error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  ChooseFrameTransport();

  const std::string profile = ProfileFolder();
  const std::string cache = profile + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", profile.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  const std::string cookies = profile + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  impl->content = webkit_user_content_manager_new();
  g_signal_connect(impl->content, (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(Impl::OnScriptMessage), impl.get());
  webkit_user_content_manager_register_script_message_handler(impl->content, kHandlerName);
  impl->AddUserScript(kHostScript);

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            impl->content, nullptr));
  g_object_unref(context);
  if (!impl->view) {
    if (error) *error = "cannot create the web view";
    g_object_unref(impl->content);
    return nullptr;
  }
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, debug);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  impl->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The window holds a reference of ours until Destroy, whatever GTK does.
  g_object_ref_sink(impl->window);
  gtk_window_set_default_size(impl->window, 800, 600);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  Shared* shared = impl->shared.get();
  impl->handle = desktop::RegisterOwnWindow(impl->window, [shared] { EndLoop(*shared); });
  gtk_widget_show_all(GTK_WIDGET(impl->window));
  gtk_widget_grab_focus(GTK_WIDGET(impl->view));
  return std::unique_ptr<WebViewWindow>(new WebViewWindow(std::move(impl)));
}

WebViewWindow::WebViewWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebViewWindow::~WebViewWindow() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->alive = false;
    dropped.swap(impl_->shared->queue);
  }
  dropped.clear();
  desktop::UnregisterOwnWindow(impl_->handle);
  g_signal_handlers_disconnect_by_data(impl_->content, impl_.get());
  gtk_widget_destroy(GTK_WIDGET(impl_->window));
  g_object_unref(impl_->window);
  g_object_unref(impl_->content);
}

void WebViewWindow::Run() {
  Shared& s = *impl_->shared;
  if (s.quit_requested.exchange(false)) return;
  s.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(s.loop);
  g_main_loop_unref(s.loop);
  s.loop = nullptr;
}

void WebViewWindow::Terminate() {
  impl_->shared->quit_requested = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, QuitIfRequested, new SharedRef(impl_->shared), DeleteRef);
}

void WebViewWindow::Dispatch(Task task) {
  Shared& s = *impl_->shared;
  std::lock_guard lock(s.mutex);
  if (!s.alive) return;
  s.queue.push_back(std::move(task));
  if (s.drain_scheduled) return;
  s.drain_scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, DrainOne, new SharedRef(impl_->shared), DeleteRef);
}

bool WebViewWindow::Bind(const std::string& name, BindHandler handler) {
  static const std::regex identifier("[A-Za-z_$][A-Za-z0-9_$]*");
  if (!std::regex_match(name, identifier) || impl_->bindings.count(name)) return false;
  impl_->bindings.emplace(name, std::move(handler));
  const std::string script = "window.__arvixHost.bind(" + Quote(name) + ");";
  impl_->AddUserScript(script);
  impl_->Evaluate(script);
  return true;
}

void WebViewWindow::Return(const std::string& seq, int status, const std::string& result) {
  impl_->Evaluate("window.__arvixHost && window.__arvixHost.settle(" + Quote(seq) + ", " + std::to_string(status) +
                  ", " + Quote(result) + ");");
}

void WebViewWindow::Init(const std::string& script) { impl_->AddUserScript(script); }
void WebViewWindow::Eval(const std::string& script) { impl_->Evaluate(script); }
void WebViewWindow::Navigate(const std::string& url) { webkit_web_view_load_uri(impl_->view, url.c_str()); }
void WebViewWindow::SetHtml(const std::string& html) { webkit_web_view_load_html(impl_->view, html.c_str(), nullptr); }
void WebViewWindow::SetTitle(const std::string& title) { gtk_window_set_title(impl_->window, title.c_str()); }

void WebViewWindow::SetSize(int width, int height, WebViewSizeHint hint) {
  GtkWindow* window = impl_->window;
  gtk_window_set_resizable(window, hint != WebViewSizeHint::kFixed);
  if (hint == WebViewSizeHint::kMin || hint == WebViewSizeHint::kMax) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                  hint == WebViewSizeHint::kMin ? GDK_HINT_MIN_SIZE : GDK_HINT_MAX_SIZE);
    return;
  }
  gtk_window_resize(window, width, height);
  if (hint == WebViewSizeHint::kFixed) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
}

NativeWindow WebViewWindow::Window() const { return impl_->handle; }

}  // namespace platform
