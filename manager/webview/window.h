#pragma once
// The window interface of the manager: what the rest of the manager asks of
// the window that shows its page, whatever carries it (a desktop window of
// the window kit, or the browser bridge that serves the same page to any
// browser).
//
// Threads: the window belongs to the thread that created it (the window
// thread, the process's main thread). Dispatch and Terminate may be called
// from any thread; every other operation belongs to the window thread. Bound
// handlers, dispatched functions and evaluated scripts run on the window
// thread, one at a time, while it is inside Run.
//
// Failures: operations never throw; Bind reports its refusal as an error.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/native_window.h"
#include "tools/errors.h"

namespace webview {

// How SetSize treats the size.
enum class Hint { kNone = 0, kMin = 1, kMax = 2, kFixed = 3 };

// The answer of a bound call: status 0 resolves the page's promise with the
// JSON text `result`, any other status rejects it with it.
struct BindReply {
  int status = 0;
  std::string result = "null";
};

// A page's call of a bound name: its sequence id and its arguments as the
// text of one JSON array. Runs on the window thread; its reply settles the
// call's promise.
using BoundCallHandler = std::function<BindReply(const std::string& seq, const std::string& request)>;

class Window {
 public:
  virtual ~Window() = default;

  // Makes `name` a global promise-returning function of every page loaded
  // from now on. Call before the first Navigate.
  virtual errors::Error Bind(const std::string& name, BoundCallHandler handler) = 0;
  // Destroys the window; nothing may be called afterwards but the destructor.
  virtual void Destroy() = 0;
  // Queues `task` onto the window thread (inside Run). Any thread; each task
  // runs once, in the order of the calls.
  virtual void Dispatch(std::function<void()> task) = 0;
  // Runs `script` in the current page; its result is dropped.
  virtual void Eval(const std::string& script) = 0;
  // Registers `script` to run before the page's own scripts on every load.
  virtual void Init(const std::string& script) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Runs the message loop until Terminate or until the window is closed.
  virtual void Run() = 0;
  virtual void SetHtml(const std::string& html) = 0;
  virtual void SetSize(int width, int height, Hint hint) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Asks Run to return. Any thread.
  virtual void Terminate() = 0;
  // The native window handle for the window tools; empty when the window is
  // not a desktop window (the browser bridge). (A member cannot carry the
  // class's own name, so the handle's accessor is NativeHandle.)
  virtual platform::NativeWindow NativeHandle() const = 0;
};

}  // namespace webview
