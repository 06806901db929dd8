#pragma once
// The manager's WebView object: the window that shows the manager's page,
// together with the device store and the two parameter stores that the
// page reaches through the functions bound into it, and the scripts the
// manager evaluates in the page to tell it about changes.
//
// newWebView binds the five basic functions into a window and registers the
// start-up script; NewWebView makes the WebView object around such a window
// and binds the eighteen store and desktop functions. The window is either
// a desktop window (desktop_window.h has the forms that create one) or one
// made elsewhere (the browser bridge).
//
// Ownership: the WebView owns its window; the stores, the description's
// copies and the window configuration are borrowed and must outlive it. The
// device store is given the WebView (SetWebView) while the WebView lives.
//
// Threads: as the window's (window.h): Dispatch, Terminate and the three
// script helpers from any thread; everything else, and every bound
// function, on the window thread. Failures of bound functions only reject
// the page's promise; they are never logged.
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/errors.h"
#include "vdm/app_description.h"
#include "vdm/devices/device_manager.h"
#include "vdm/file_config.h"
#include "vdm/parameters/parameters_manager.h"
#include "webview/desktop_actions.h"
#include "webview/window.h"

namespace webview {

// The script registered with Init in every page: GO_EMBEDED_APP, and
// console.goerror / gowarn / golog forwarding their arguments, as one list,
// to the bound go_console_error / go_console_warn / go_console_log.
extern const char* const kStartupScript;

// The scripts evaluated in the page.
inline constexpr const char* kReloadDevicesScript = "document.ReloadDevices()";
inline constexpr const char* kReloadParametersScript = "document.ReloadParameters();";
// "document.ServiceRunning(%v);" with true or false.
std::string ServiceRunningScript(bool running);

class WebView final : public Window {
 public:
  ~WebView() override;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The window's operations, forwarded.
  errors::Error Bind(const std::string& name, BoundCallHandler handler) override;
  void Destroy() override;
  void Dispatch(std::function<void()> task) override;
  void Eval(const std::string& script) override;
  void Init(const std::string& script) override;
  void Navigate(const std::string& url) override;
  void Run() override;
  void SetHtml(const std::string& html) override;
  void SetSize(int width, int height, Hint hint) override;
  void SetTitle(const std::string& title) override;
  void Terminate() override;
  platform::NativeWindow NativeHandle() const override;

  // The device store's operations, forwarded.
  std::pair<devices::Device, errors::Error> AddDevice(const devices::Device& device);
  std::pair<devices::WebDevice, errors::Error> AddWebDevice(const devices::WebDevice& device);
  std::vector<devices::Device> GetAllDevices();
  std::vector<devices::WebDevice> GetAllWebDevices();
  std::pair<devices::Device, errors::Error> GetDevice(const std::string& device_key);
  std::pair<devices::Device, errors::Error> GetDeviceAt(int index);
  int GetDevicesCount();
  void LockRegistry();
  errors::Error RemoveAllDevices();
  errors::Error RemoveDevice(const std::string& device_key);
  void SetWebView(WebView* view);
  void UnlockRegistry();
  std::pair<devices::Device, errors::Error> UpdateDevice(const devices::Device& device);
  std::pair<devices::WebDevice, errors::Error> UpdateWebDevice(const devices::WebDevice& device);

  // Ends the window's loop, then destroys the window. Once only; later
  // calls do nothing.
  void Close();
  // The event-log source name ("Arvix.drv").
  const std::string& GetName() const { return logname; }
  // The window configuration that go_setTheme and go_setRefreshRate write
  // into (memory only). Until it is set those calls are refused. Set it on
  // the window thread, or before Run.
  void SetFileConfig(vdm::FileConfig* config) { fileConfig = config; }

  // Queue onto the window thread an evaluation of the page's reload and
  // service-indicator functions. Any thread.
  void ReloadDevices();
  void ReloadParameters();
  void ServiceRunning(bool running);

 private:
  friend std::unique_ptr<WebView> NewWebView(std::unique_ptr<webview::Window>, devices::DeviceManager&,
                                             parameters::ParametersManager&, parameters::UserParametersManager&,
                                             const vdm::AppDescription&, DesktopActions);
  WebView(std::unique_ptr<webview::Window> window, devices::DeviceManager& devices,
          parameters::ParametersManager& params, parameters::UserParametersManager& user_params,
          const vdm::AppDescription& app, DesktopActions actions);
  void BindStoreFunctions();
  void BindDesktopFunctions();

  std::unique_ptr<webview::Window> window;
  devices::DeviceManager& deviceManager;
  parameters::ParametersManager& parametersManager;
  parameters::UserParametersManager& userParametersManager;
  std::string productname;
  std::string version;
  std::string logname;
  vdm::FileConfig* fileConfig = nullptr;
  DesktopActions actions;
  std::atomic<bool> closed{false};
};

// Binds go_console_error, go_console_warn, go_console_log, go_isElevated and
// go_StartAsAdmin (in this order) into `window` and registers the start-up
// script. Bind failures are ignored. Returns the window.
std::unique_ptr<Window> newWebView(std::unique_ptr<Window> window, const DesktopActions& actions);

// Makes the WebView object around `window` (a window without bindings yet:
// newWebView's bindings and script are added here), hands it to the device
// store, and binds the eighteen store and desktop functions, in this order:
// go_getDevicesCount, go_getDeviceAt, go_getDevice, go_getAllDevices,
// go_removeDevice, go_removeAllDevices, go_addDevice, go_updateDevice,
// go_getAllParameters, go_getUserAllParameters, go_setAllParameters,
// go_setUserAllParameters, go_openDevice, go_openBrower, go_openEventViewer,
// go_getServiceRunning, go_setTheme, go_setRefreshRate. Bind failures are
// ignored.
std::unique_ptr<WebView> NewWebView(std::unique_ptr<Window> window, devices::DeviceManager& devices,
                                    parameters::ParametersManager& params,
                                    parameters::UserParametersManager& user_params, const vdm::AppDescription& app,
                                    DesktopActions actions);

}  // namespace webview
