#pragma once
// The desktop window of the manager: webview::Window over the window kit's
// WebKit window (platform/webview.h), and the manager's WebView object made
// around one.
//
// Dispatch and Bind go through the process's registries (registries.h):
// Dispatch stores the function under an index and asks the kit to run the
// dispatch entry with that index on the window thread; Bind stores the
// handler under an index and binds the name with a call-back that runs the
// binding entry with that index and hands the reply back to the page.
//
// Threads: the window belongs to the thread that creates it (window.h).
// Dispatch and Terminate may be called from any thread, even while or after
// the window is destroyed: after Destroy they do nothing.
#include <memory>
#include <utility>

#include "platform/native_window.h"
#include "tools/errors.h"
#include "webview/desktop_actions.h"
#include "webview/web_view.h"
#include "webview/window.h"

namespace webview {

// Creates a top-level desktop window; `debug` enables the page's developer
// tools. The kit cannot embed its window in another, so `parent` must be
// empty. Fails when there is no display, when called from another thread
// than the process's window thread, or when the web view cannot be made.
std::pair<std::unique_ptr<Window>, errors::Error> NewWindow(bool debug, platform::NativeWindow parent);

// newWebView and NewWebView (web_view.h) over a new desktop window (debug
// off, no parent); the error of NewWindow.
std::pair<std::unique_ptr<Window>, errors::Error> newWebView(const DesktopActions& actions);
std::pair<std::unique_ptr<WebView>, errors::Error> NewWebView(devices::DeviceManager& devices,
                                                              parameters::ParametersManager& params,
                                                              parameters::UserParametersManager& user_params,
                                                              const vdm::AppDescription& app, DesktopActions actions);

}  // namespace webview
