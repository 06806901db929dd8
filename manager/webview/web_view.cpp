/*
 * Builds the manager's page window. newWebView binds the console and elevation functions, then
 * installs a startup script that routes console.golog and its siblings to those bindings.
 * NewWebView then wraps the window in a WebView that binds the device, parameter and desktop
 * functions and registers itself with the device manager. Each bound function is a MakeHandler
 * wrapper, which decodes the page's JSON arguments and encodes results or errors. Reloads and
 * service status go through Dispatch, so their scripts run on the window thread. Close terminates
 * and destroys the window once, and afterwards those calls queue nothing.
 */
#include "webview/web_view.h"

#include <optional>

#include "tools/gofmt/gofmt.h"
#include "tools/plog/plog.h"
#include "webview/bound_call.h"
#include "webview/console_text.h"

namespace webview {

// Installed with Init. The console.go* functions pass their whole argument array to the
// go_console_* bindings, which log it.
const char* const kStartupScript =
    "const GO_EMBEDED_APP = true;\n"
    "console.goerror = function (...args) { go_console_error(args); };\n"
    "console.gowarn = function (...args) { go_console_warn(args); };\n"
    "console.golog = function (...args) { go_console_log(args); };\n";

// %v prints the bool as true or false, giving for example document.ServiceRunning(true);.
std::string ServiceRunningScript(bool running) { return gofmt::Sprintf("document.ServiceRunning(%v);", running); }

namespace {

// A device as the page sees it: the password in its hidden form. The
// encrypted secret stays in the manager even when the page asks for the
// stored record.
std::pair<devices::WebDevice, errors::Error> ForPage(const std::pair<devices::Device, errors::Error>& found) {
  // A failed lookup passes its error on together with an empty device.
  if (found.second) return {devices::WebDevice{}, found.second};
  return devices::ToWebDevice(found.first);
}

// Only web addresses go to the browser: another scheme could start any
// program that registered it.
bool IsWebAddress(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

errors::Error OpenUrl(const DesktopActions& actions, const std::string& url) {
  if (!IsWebAddress(url)) return errors::New(gofmt::Sprintf("not opening %q: only http and https addresses are opened", url));
  // With no opener set, a web address is accepted and nothing opens.
  return actions.open_url ? actions.open_url(url) : errors::Error{};
}

}  // namespace

std::unique_ptr<Window> newWebView(std::unique_ptr<Window> window, const DesktopActions& actions) {
  // One handler per severity; each logs all of its arguments on one line through ConsoleText.
  const auto console = [](int severity) {
    return MakeHandler([severity](Variadic<nlohmann::json> args) {
      plog::Level(severity, "[WEBVIEW] %v", ConsoleText(args.values));
    });
  };
  (void)window->Bind("go_console_error", console(plog::error));
  (void)window->Bind("go_console_warn", console(plog::warning));
  (void)window->Bind("go_console_log", console(plog::info));
  (void)window->Bind("go_isElevated", MakeHandler([is_elevated = actions.is_elevated] {
                       // An empty is_elevated answers false.
                       return is_elevated ? is_elevated() : false;
                     }));
  (void)window->Bind("go_StartAsAdmin", MakeHandler([start = actions.start_as_admin] {
                       if (start) start();
                     }));
  // The startup script calls the go_console_* names bound above.
  window->Init(kStartupScript);
  return window;
}

std::unique_ptr<WebView> NewWebView(std::unique_ptr<Window> window, devices::DeviceManager& devices,
                                    parameters::ParametersManager& params,
                                    parameters::UserParametersManager& user_params, const vdm::AppDescription& app,
                                    DesktopActions actions) {
  window = newWebView(std::move(window), actions);
  std::unique_ptr<WebView> view(new WebView(std::move(window), devices, params, user_params, app, std::move(actions)));
  // Registered here and cleared in the destructor, so the device manager holds this pointer only
  // while the view lives.
  devices.SetWebView(view.get());
  view->BindStoreFunctions();
  view->BindDesktopFunctions();
  return view;
}

WebView::WebView(std::unique_ptr<webview::Window> window, devices::DeviceManager& devices,
                 parameters::ParametersManager& params, parameters::UserParametersManager& user_params,
                 const vdm::AppDescription& app, DesktopActions actions)
    : window(std::move(window)),
      deviceManager(devices),
      parametersManager(params),
      userParametersManager(user_params),
      productname(app.AppName),
      version(app.Version),
      logname(app.LogName),
      actions(std::move(actions)) {}

WebView::~WebView() {
  // Cleared before the window closes, so the device manager stops reaching this view first.
  deviceManager.SetWebView(nullptr);
  Close();
}

void WebView::BindStoreFunctions() {
  (void)Bind("go_getDevicesCount", MakeHandler([this] { return deviceManager.GetDevicesCount(); }));
  (void)Bind("go_getDeviceAt", MakeHandler([this](int index) { return ForPage(deviceManager.GetDeviceAt(index)); }));
  (void)Bind("go_getDevice",
             MakeHandler([this](std::string device_key) { return ForPage(deviceManager.GetDevice(device_key)); }));
  // No devices answer null, as a list that was never filled does.
  (void)Bind("go_getAllDevices", MakeHandler([this]() -> std::optional<std::vector<devices::WebDevice>> {
               std::vector<devices::WebDevice> all = deviceManager.GetAllWebDevices();
               if (all.empty()) return std::nullopt;
               return all;
             }));
  (void)Bind("go_removeDevice",
             MakeHandler([this](std::string device_key) { return deviceManager.RemoveDevice(device_key); }));
  (void)Bind("go_removeAllDevices", MakeHandler([this] { return deviceManager.RemoveAllDevices(); }));
  (void)Bind("go_addDevice", MakeHandler([this](devices::WebDevice device) {
               // The registry lock is held around the add only on this page path; the AddWebDevice
               // forwarder below takes no lock.
               deviceManager.LockRegistry();
               auto added = deviceManager.AddWebDevice(device);
               deviceManager.UnlockRegistry();
               return added;
             }));
  (void)Bind("go_updateDevice",
             MakeHandler([this](devices::WebDevice device) { return deviceManager.UpdateWebDevice(device); }));
  (void)Bind("go_getAllParameters", MakeHandler([this] { return parametersManager.GetAllWebParameters(); }));
  (void)Bind("go_getUserAllParameters", MakeHandler([this] { return userParametersManager.GetAllParameters(); }));
  (void)Bind("go_setAllParameters", MakeHandler([this](parameters::WebParameters web) {
               return parametersManager.SetAllWebParameters(web);
             }));
  (void)Bind("go_setUserAllParameters", MakeHandler([this](parameters::UserParameters user) {
               return userParametersManager.SetAllParameters(user);
             }));
}

void WebView::BindDesktopFunctions() {
  (void)Bind("go_openDevice", MakeHandler([this](int port) {
               if (port < 1 || port > 65535) return errors::New(gofmt::Sprintf("not opening HTTP port %d", port));
               return OpenUrl(actions, gofmt::Sprintf("http://127.0.0.1:%d", port));
             }));
  (void)Bind("go_openBrower", MakeHandler([this](std::string url) { return OpenUrl(actions, url); }));
  (void)Bind("go_openEventViewer", MakeHandler([this] {
               // The event viewer is opened for the app's log name.
               if (actions.open_event_viewer) actions.open_event_viewer(logname);
             }));
  (void)Bind("go_getServiceRunning",
             MakeHandler([this] { return actions.service_running ? actions.service_running() : false; }));
  (void)Bind("go_setTheme", MakeHandler([this](std::string theme) {
               // Without a window configuration, the theme is refused with an error rather than
               // stored.
               if (fileConfig == nullptr) return errors::New("no window configuration to store the theme in");
               fileConfig->UserParam.Theme = theme;
               return errors::Error{};
             }));
  (void)Bind("go_setRefreshRate", MakeHandler([this](int rate) {
               if (fileConfig == nullptr) return errors::New("no window configuration to store the refresh rate in");
               fileConfig->UserParam.RefreshRate = rate;
               return errors::Error{};
             }));
}

// Forwards to the wrapped window; a name it cannot bind comes back as an error.
errors::Error WebView::Bind(const std::string& name, BoundCallHandler handler) {
  return window->Bind(name, std::move(handler));
}
void WebView::Destroy() { window->Destroy(); }
void WebView::Dispatch(std::function<void()> task) { window->Dispatch(std::move(task)); }
void WebView::Eval(const std::string& script) { window->Eval(script); }
void WebView::Init(const std::string& script) { window->Init(script); }
void WebView::Navigate(const std::string& url) { window->Navigate(url); }
void WebView::Run() { window->Run(); }
void WebView::SetHtml(const std::string& html) { window->SetHtml(html); }
void WebView::SetSize(int width, int height, Hint hint) { window->SetSize(width, height, hint); }
void WebView::SetTitle(const std::string& title) { window->SetTitle(title); }
void WebView::Terminate() { window->Terminate(); }
platform::NativeWindow WebView::NativeHandle() const { return window->NativeHandle(); }

// These device calls forward to the device manager unchanged, without the password hiding the
// page's bindings apply.
std::pair<devices::Device, errors::Error> WebView::AddDevice(const devices::Device& device) {
  return deviceManager.AddDevice(device);
}
std::pair<devices::WebDevice, errors::Error> WebView::AddWebDevice(const devices::WebDevice& device) {
  return deviceManager.AddWebDevice(device);
}
std::vector<devices::Device> WebView::GetAllDevices() { return deviceManager.GetAllDevices(); }
std::vector<devices::WebDevice> WebView::GetAllWebDevices() { return deviceManager.GetAllWebDevices(); }
std::pair<devices::Device, errors::Error> WebView::GetDevice(const std::string& device_key) {
  return deviceManager.GetDevice(device_key);
}
std::pair<devices::Device, errors::Error> WebView::GetDeviceAt(int index) { return deviceManager.GetDeviceAt(index); }
int WebView::GetDevicesCount() { return deviceManager.GetDevicesCount(); }
void WebView::LockRegistry() { deviceManager.LockRegistry(); }
errors::Error WebView::RemoveAllDevices() { return deviceManager.RemoveAllDevices(); }
errors::Error WebView::RemoveDevice(const std::string& device_key) { return deviceManager.RemoveDevice(device_key); }
void WebView::SetWebView(WebView* view) { deviceManager.SetWebView(view); }
void WebView::UnlockRegistry() { deviceManager.UnlockRegistry(); }
std::pair<devices::Device, errors::Error> WebView::UpdateDevice(const devices::Device& device) {
  return deviceManager.UpdateDevice(device);
}
std::pair<devices::WebDevice, errors::Error> WebView::UpdateWebDevice(const devices::WebDevice& device) {
  return deviceManager.UpdateWebDevice(device);
}

void WebView::Close() {
  // exchange lets Close act only once, even when both Close and the destructor call it.
  if (closed.exchange(true)) return;
  // The window is asked to stop running before it is destroyed.
  window->Terminate();
  window->Destroy();
}

void WebView::ReloadDevices() {
  // After Close nothing is queued; the script runs later on the window thread.
  if (closed) return;
  Dispatch([this] { Eval(kReloadDevicesScript); });
}

void WebView::ReloadParameters() {
  if (closed) return;
  Dispatch([this] { Eval(kReloadParametersScript); });
}

void WebView::ServiceRunning(bool running) {
  if (closed) return;
  // The script is built now and captured by value, so the queued task needs nothing from the
  // caller.
  Dispatch([this, script = ServiceRunningScript(running)] { Eval(script); });
}

}  // namespace webview
