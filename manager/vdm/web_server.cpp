/*
 * Builds the manager's router and server. The page data and templates sit in one shared Site that
 * the "/" route keeps alive. Static files and templates come from the embedded archive, unpacked
 * once. Recovery wraps every handler, so a throw turns into a 500. The store-based runServer
 * collects the catalogue and display settings into DataSources, then defers to the lookup-based
 * one.
 */
#include "vdm/web_server.h"

#include <cstdio>
#include <mutex>

#include "platform/process.h"
#include "tools/ginutils/static_files.h"
#include "tools/plog/plog.h"
#include "vdm/parameters/library_catalogue.h"
#include "vdm/event_viewer.h"
#include "vdm/site_archive.h"
#include "vdm/web_templates.h"

namespace vdm {
namespace {

// The page's data and templates, shared by the routes that use them.
struct Site {
  // The page's fields, owned here so that template_data can point at them.
  DataProvider data;
  TemplateData template_data;
  HTMLTemplates templates;
};

// Answers 500 in place of whatever the handler left behind.
void Recover(server::Context& context, const char* panic) {
  std::fprintf(stderr, "[Recovery] panic recovered:\n%s\n", panic);
  // The response is replaced whole, and any proxy or WebSocket the handler had requested is
  // dropped. Otherwise the 500 would be overridden by that pending work.
  context.Resp() = server::Response{};
  context.ProxyRequested().reset();
  context.WebSocketRequested().reset();
  context.Resp().status = 500;
}

// Middleware that runs the rest of the chain; it catches both std::exception and any other thrown
// value.
void Recovery(server::Context& context, const std::function<void()>& next) {
  try {
    next();
  } catch (const std::exception& panic) {
    Recover(context, panic.what());
  } catch (...) {
    Recover(context, "unknown exception");
  }
}

void setupRoute(server::Router& router, const DataProvider& data, DeviceLookup devices) {
  auto site = std::make_shared<Site>();
  site->data = data;
  // template_data holds a raw pointer into the same Site. The shared_ptr keeps the Site at one
  // address for as long as the "/" route lives.
  site->template_data.Data = &site->data;
  AddStaticWebsite(router);
  // A template set that will not load ends the program, since the templates are built into it.
  if (errors::Error error = setHTMLTemplates(site->templates, *SiteFiles(), "templates")) {
    plog::Fatal("%v", error.Text());
  }
  // Any method on this path goes through the proxy.
  router.Any("/dev/:devid/*any", [devices = std::move(devices)](server::Context& context) {
    doDevProxy(context, devices);
  });
  router.GET("/", [site](server::Context& context) {
    doHTML(context, site->templates, "index.html", site->template_data);
  });
  router.GET("/index.html", [](server::Context& context) { context.Redirect(301, "/"); });
  AddEventLogPage(router, AppDescription{}.LogName);
}

}  // namespace

std::shared_ptr<const ginutils::MemFS> SiteFiles() {
  // call_once unpacks the archive at the first call only. Callers that arrive while it runs wait
  // for it, and later calls return the same MemFS.
  static std::once_flag once;
  static std::shared_ptr<const ginutils::MemFS> files;
  std::call_once(once, [] {
    auto [fs, error] = ginutils::Raw_Zip_to_fs(EmbeddedSiteArchive());
    if (error) plog::Fatal("%v", error.Text());
    files = std::make_shared<const ginutils::MemFS>(std::move(fs));
  });
  return files;
}

void AddStaticWebsite(server::Router& router) {
  // FilterRemoveHTML leaves ".html" files out of the static routes.
  if (errors::Error error = ginutils::SetupFiles(router, SiteFiles(), "static", {ginutils::SetupOption::FilterRemoveHTML})) {
    plog::Fatal("%v", error.Text());
  }
}

std::shared_ptr<server::Router> getMainHandler(const DataProvider& data, DeviceLookup devices,
                                              const RouteExtension& extension) {
  auto router = std::make_shared<server::Router>();
  // Installed before the routes so that it wraps every handler, including those added by the
  // extension.
  router->Use(Recovery);
  setupRoute(*router, data, std::move(devices));
  // The extension runs after the built-in routes.
  if (extension) extension(*router);
  return router;
}

ServerHandler runServer(server::Listener& listener, DeviceLookup devices, const AppDescription& description,
                        const DataSources& sources, server::ServerOptions options, RouteExtension extension) {
  const DataProvider data = NewDataProvider(description, sources);
  auto router = getMainHandler(data, std::move(devices), extension);
  // The default Host-refusal hook only logs. It is installed only when the caller supplied none.
  if (!options.on_foreign_host) {
    // A page of another site reaching this server through a name that
    // resolves to the loopback address (DNS rebinding).
    options.on_foreign_host = [](const server::Request& request) {
      plog::Level(plog::warning, "refused %s %s from %s: Host %q is not this server's address", request.method,
                  request.path, request.remote_addr, request.host);
    };
  }
  plog::Level(plog::info, "Start Web Server HTTP running at %s", listener.Addr());
  // A serving error ends the program.
  return std::make_unique<server::Server>(listener, std::move(router), options, [](const std::string& error) {
    plog::Fatal("Serve: %s\n", error);
  });
}

ServerHandler runServer(server::Listener& listener, devices::DeviceManager& store, const AppDescription& description,
                        const DisplaySettings& display, server::ServerOptions options, RouteExtension extension) {
  DataSources sources;
  sources.Theme = display.Theme;
  sources.RefreshRate = display.RefreshRate;
  // Elevation is read once, at start.
  sources.IsElevated = platform::IsElevated();
  for (const auto& process : parameters::GetProcessList()) {
    sources.Processes.push_back({process->GetName(), process->GetVersion()});
  }
  for (const auto& plugin : parameters::GetPluginList()) {
    sources.Plugins.push_back({plugin->GetName(), plugin->GetVersion()});
  }
  // LookupIn keeps a reference to store, so the store has to outlive the returned server.
  return runServer(listener, LookupIn(store), description, sources, options, std::move(extension));
}

}  // namespace vdm
