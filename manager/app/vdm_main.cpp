#include "app/vdm_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>

#include "bridge/bridge_window.h"
#include "platform/detached_process.h"
#include "platform/folder_access.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "server/http_server.h"
#include "tools/errors.h"
#include "tools/gofmt/gofmt.h"
#include "tools/plog/plog.h"
#include "tools/stdlog/stdlog.h"
#include "tools/windowstools/service_status.h"
#include "tools/windowstools/windowstools.h"
#include "vdm/application.h"
#include "vdm/devices/device_manager.h"
#include "vdm/event_viewer.h"
#include "vdm/file_config.h"
#include "vdm/parameters/parameters_manager.h"
#include "vdm/relaunch_command.h"
#include "vdm/service_status.h"
#include "vdm/web_server.h"
#include "webview/desktop_actions.h"
#include "webview/desktop_window.h"
#include "webview/web_view.h"

namespace vdm {

namespace {

namespace fs = std::filesystem;

// The process-wide WebView as the other tasks see it: the stores' watch
// tasks and the console control thread. The lock makes "exists, then use"
// one step, so the teardown can take the WebView away while a watch task
// is about to reach it.
class ProcessWebView {
 public:
  void Set(webview::WebView* view) {
    std::lock_guard lock(mutex_);
    view_ = view;
    // A stop asked for before the window existed ends its loop at once.
    if (view_ != nullptr && stopRequested_) view_->Terminate();
  }
  // Ends the window's loop, now or as soon as the window exists.
  void RequestStop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    if (view_ != nullptr) view_->Terminate();
  }
  // Runs `use` with the WebView if it exists.
  void With(const std::function<void(webview::WebView&)>& use) {
    std::lock_guard lock(mutex_);
    if (view_ != nullptr) use(*view_);
  }

 private:
  std::mutex mutex_;
  webview::WebView* view_ = nullptr;
  bool stopRequested_ = false;
};

ProcessWebView processWebView;
FileConfig fileConfig;
std::unique_ptr<Application> application;
bool notrayMode = false;

// Ends the process after a failure that makes the manager useless, without
// any teardown.
[[noreturn]] void exitUseless(const std::string& error) {
  stdlog::Println(error);
  plog::detail::ExitFatal();
}

// The window the page is shown in: a desktop window, or the browser bridge
// installed on the manager's server.
struct PageWindow {
  std::unique_ptr<webview::WebView> view;
  bridge::BridgeWindow* bridge = nullptr;  // owned by `view`, bridge mode only
};

webview::DesktopActions desktopActions(const AppDescription& description, const ServiceStatus& status,
                                       const std::string& server_url) {
  webview::DesktopActions actions;
  actions.start_as_admin = [] { startApp("runas", {}); };
  actions.open_url = [](const std::string& url) -> errors::Error {
    std::string error;
    if (!platform::OpenInDefaultBrowser(url, &error)) return errors::New(error);
    return {};
  };
  actions.open_event_viewer = [own = description.LogName, server_url](const std::string& source) {
    const errors::Error error = OpenEventViewer(source, own, server_url, [](const std::string& url) {
      std::string failure;
      if (!platform::OpenInDefaultBrowser(url, &failure)) plog::Level(plog::warning, "open %s: %s", url, failure);
    });
    if (error) plog::Level(plog::warning, "%v", error);
  };
  actions.service_running = [&status] { return status.IsRunning(); };
  return actions;
}

// Removes the run's folder with everything in it. The window's web
// processes end a moment after the window and may still write into its
// browser profile there, so a removal that fails, or a folder that comes
// back, is retried for up to a second; errors are ignored after that.
void removeRunFolder(const fs::path& folder) {
  std::error_code ec;
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove_all(folder, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(folder, ec)) return;
  }
}

}  // namespace

void SetupLogging(int verbose) { plog::Init(4 + verbose); }

void Vdmmain(const AppDescription& description, const RunMode& mode) {
  notrayMode = mode.notray;
  // 1. Logging; the service program the device store runs.
  SetupLogging(mode.verbose);
  devices::StoreOptions storeOptions;
  storeOptions.service_exe = (platform::ExecutableFolder() / description.ServiceExe).lexically_normal();
  plog::Verbose("Starting...");
  // A console's Ctrl+C, and the system's shutdown, end the window's loop as
  // closing the window does, so that the teardown runs (when they come
  // during the start, the loop ends as soon as it would begin).
  platform::InstallConsoleControlHandler([](platform::ConsoleEvent) {
    processWebView.RequestStop();
    return true;
  });

  // 2-5. The run's temporary folder, open to the session's user, home of the
  // window's browser profile.
  std::string failure;
  const std::optional<fs::path> tempFolder = platform::CreateUniqueFolder(platform::TempFolder(), "vdm", &failure);
  if (!tempFolder) exitUseless(failure);
  (void)windowstools::Add_DACL_CurrentUser(tempFolder->string(), platform::kGenericRead | platform::kGenericWrite);
  platform::SetEnvironmentVariable("WEBVIEW2_DATA_FOLDER", tempFolder->string());

  // 6-8. The stores. Their change callbacks run on their watch tasks and may
  // fire before the WebView exists.
  std::unique_ptr<devices::DeviceManager> deviceStore = devices::NewDriverDeviceManager(
      description.ProductKey, [] { processWebView.With([](webview::WebView& view) { view.ReloadDevices(); }); },
      storeOptions);
  auto [parameterStore, parametersError] = parameters::NewParametersManager(
      description.ProductKey,
      [] { processWebView.With([](webview::WebView& view) { view.ReloadParameters(); }); });
  if (parametersError) exitUseless(parametersError.Text());
  auto [userParameterStore, userParametersError] = parameters::NewUserParametersManager(description.ProductKey, {});
  if (userParametersError) exitUseless(userParametersError.Text());

  // 9. The window configuration.
  fileConfig.Initialize(description.AppName);

  // 10. The loopback socket.
  auto [listener, listenError] = server::Listener::Listen("127.0.0.1:0");
  if (listenError) plog::Fatal("%v", listenError);
  const std::string serverUrl = "http://" + listener->Addr();

  // 11-12. The web server and the window. The bridge is part of the server,
  // so in bridge mode its window is made first and installed with the
  // server's routes.
  ServerHandler webServer;
  vdmServiceStatus serviceStatus;
  const webview::DesktopActions actions = desktopActions(description, serviceStatus, serverUrl);
  PageWindow page;
  const DisplaySettings display{fileConfig.UserParam.Theme, fileConfig.UserParam.RefreshRate};
  if (mode.bridge) {
    auto [made, bridgeError] = bridge::NewBridgeWindow(listener->Port());
    if (bridgeError) plog::Fatal("%v", bridgeError);
    page.bridge = made.get();
    webServer = runServer(*listener, *deviceStore, description, display, {},
                          [bridge = page.bridge](server::Router& router) { bridge->Install(router); });
    page.view = webview::NewWebView(std::move(made), *deviceStore, *parameterStore, *userParameterStore,
                                    description, actions);
  } else {
    webServer = runServer(*listener, *deviceStore, description, display);
    auto [made, windowError] =
        webview::NewWebView(*deviceStore, *parameterStore, *userParameterStore, description, actions);
    if (windowError) plog::Fatal("%v", windowError);
    page.view = std::move(made);
  }
  webview::WebView& view = *page.view;
  processWebView.Set(&view);
  const platform::NativeWindow window = view.NativeHandle();

  // 13. The configuration folder.
  const std::optional<fs::path> roaming = platform::RoamingAppDataFolder();
  if (!roaming) plog::Fatal("Failed to create directory %v", "no roaming application-data folder");
  const fs::path configFolder = *roaming / "NORVEX" / description.AppName;
  std::error_code ec;
  fs::create_directories(configFolder, ec);
  if (ec) plog::Fatal("Failed to create directory %v", gofmt::Sprintf("mkdir %s: %s", configFolder.string(), ec.message()));

  // 14-18. Geometry, application and tray, title, configuration, icon.
  const bool trayMode = !mode.notray && !mode.bridge;
  application = std::make_unique<Application>(trayMode, mode.minimize);
  if (window) fileConfig.HandleWindowSizePos(window);
  application->InitWebView(&view);
  if (trayMode) {
    // The tray lives on the window thread here: it is set up now, before the
    // loop, and shows up in the notification area once the loop runs.
    if (const errors::Error trayError = application->OnSystrayReady(description.Title)) {
      // Without a tray nothing could bring a hidden window back or end the
      // program: closing the window ends it, as in no-tray mode.
      plog::Level(plog::warning, "%v; closing the window ends the program", trayError);
      windowstools::SetMinimizeOnClose(0);
      if (mode.minimize) windowstools::ShowWindow(window);
    }
  }
  std::string title = description.Title;
  for (char& c : title) {
    if (c == '\n') c = ' ';
  }
  view.SetTitle(title);
  view.SetFileConfig(&fileConfig);
  if (window) windowstools::SetWindowIcon(window);

  // 19. Following the service.
  serviceStatus.SetWebView(&view);
  const windowstools::StopFunc stopServiceStatus =
      windowstools::NotifyServiceStatus(description.ServiceName, &serviceStatus);

  // 20-21. The page, and the loop until the window is closed or the loop
  // terminated.
  view.Navigate(serverUrl + "/index.html");
  if (page.bridge != nullptr) {
    std::printf("Open %s in a browser to show the manager.\n", page.bridge->Address().c_str());
    std::fflush(stdout);
  }
  view.Run();

  // 22-23. The teardown.
  stopServiceStatus();
  serviceStatus.SetWebView(nullptr);
  processWebView.Set(nullptr);
  application->InitWebView(nullptr);
  view.Close();
  webServer->Close();
  listener->Close();
  (void)fileConfig.Save();
  removeRunFolder(*tempFolder);
  // Kept until here, so that a second Ctrl+C cannot cut the teardown short.
  platform::RemoveConsoleControlHandler();
  plog::Verbose("End...");
}

void QuitSystray() {
  if (application) application->QuitSystray();
}

void startApp(const std::string& verb, const std::vector<std::string>& args) {
  (void)fileConfig.Save();
  RelaunchFacts facts;
  facts.executable = platform::ExecutablePath();
  std::error_code ec;
  facts.working_directory = fs::current_path(ec);
  if (facts.executable.empty() || ec) return;
  facts.notray = notrayMode;
  facts.elevated = platform::IsElevated();
  facts.pkexec = platform::FindProgramInPath("pkexec");
  facts.env = platform::FindProgramInPath("env");
  facts.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  const RelaunchCommand command = relaunchCommand(verb, args, facts);
  if (command.argv.empty()) {
    plog::Level(plog::warning, "%s", command.problem);
    return;
  }
  platform::DetachedOptions options;
  options.working_directory = command.working_directory;
  std::string failure;
  if (platform::StartDetachedProgram(command.argv, options, &failure) != 0) {
    plog::Level(plog::warning, "startApp: %s", failure);
  }
}

}  // namespace vdm
