#pragma once
// A top-level window that shows web content and lets its page call into the
// program: the window kit under the manager's window wrapper.
//
// Threads: a window belongs to the thread that creates it, its window thread.
// That thread calls every operation except Dispatch and Terminate, which any
// thread may call while the window exists. Bound handlers, dispatched
// functions and evaluated scripts run on the window thread, one at a time,
// while that thread is inside Run. On Linux the first window fixes the
// process's window thread (GTK has one); a window created on another thread
// later is refused.
//
// Linux: WebKitGTK 4.1 over GTK 3; the page runs in WebKit's own web
// process. Failures are reported through return values and never thrown.
#include <functional>
#include <memory>
#include <string>

#include "platform/native_window.h"

namespace platform {

// How SetSize treats the given size, as the webview library's hints do.
enum class WebViewSizeHint { kNone = 0, kMin = 1, kMax = 2, kFixed = 3 };

class WebViewWindow {
 public:
  // A function queued onto the window thread.
  using Task = std::function<void()>;
  // A page's call of a bound name: the call's sequence id and its arguments
  // as the text of one JSON array. The handler answers with Return, with the
  // same sequence id, now or later; until then the page's promise is pending.
  using BindHandler = std::function<void(const std::string& seq, const std::string& request)>;

  // Creates a top-level window without a parent and shows it. With `debug`
  // the page's developer tools are enabled. The browser profile (cookies,
  // storage, caches) lives in the folder named by the environment variable
  // WEBVIEW2_DATA_FOLDER when it is set and not empty, otherwise in a folder
  // named after the executable in the roaming application-data folder.
  // Returns null and sets `error` when there is no display to open, when the
  // calling thread is not the process's window thread, or when the web view
  // cannot be made.
  static std::unique_ptr<WebViewWindow> Create(bool debug, std::string* error = nullptr);

  // Destroy: closes the window and frees it. Queued functions that have not
  // run by then are dropped without running; a page promise still pending
  // stays pending (the page is gone with the window).
  ~WebViewWindow();
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  // Runs the window's message loop until Terminate is called or the window
  // is closed (a close request that no hook keeps, see window_tools.h).
  // Returns at once when Terminate was called before. May be called again
  // after it returned: it then runs until the next Terminate or close.
  void Run();
  // Asks Run to return. Any thread; safe before Run, takes effect once.
  void Terminate();

  // Queues `task` to run on the window thread inside Run. Any thread. Each
  // queued task runs exactly once, in the order in which the calls to
  // Dispatch returned; tasks queued before Run run once Run starts. A task
  // may call Dispatch itself: the new task runs after the ones queued before.
  void Dispatch(Task task);

  // Makes `name` a global function of every page loaded from now on, and of
  // the current one: calling it returns a promise and passes the call to
  // `handler`. Names must be JavaScript identifiers (letters, digits, "_" and
  // "$", not starting with a digit); returns false for another name or a
  // name bound already. Bindings live as long as the window.
  bool Bind(const std::string& name, BindHandler handler);
  // Settles the page's promise of the call `seq`: status 0 resolves it with
  // the value of the JSON text `result`, any other status rejects it with
  // that value. A `result` that is not JSON rejects the promise with the
  // parser's message. A `seq` that is not pending (answered already, or from
  // a page that has been left) is ignored by the page.
  void Return(const std::string& seq, int status, const std::string& result);

  // Adds a script that runs at the start of every page load in the main
  // frame, before the page's own scripts, in the order of the calls. It
  // applies from the next load on.
  void Init(const std::string& script);
  // Runs a script in the current page; its result and errors are dropped.
  void Eval(const std::string& script);
  void Navigate(const std::string& url);
  void SetHtml(const std::string& html);
  void SetTitle(const std::string& title);
  void SetSize(int width, int height, WebViewSizeHint hint);

  // The window's handle for the window tools (window_tools.h).
  NativeWindow Window() const;

  struct Impl;

 private:
  explicit WebViewWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
