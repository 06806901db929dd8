#pragma once
// The manager's local web server: its own page, rendered from the embedded
// site, and the device proxy, served on the listening socket that the main
// sequence opened on the loopback interface.
//
// Routes, in the order of registration: one GET and one HEAD route per file
// of the site's "static/" folder (its path below "static", e.g.
// "/js/base.js"); any method on "/dev/:devid/*any" (the device proxy); GET
// "/" (the page "index.html"); GET "/index.html" (301 to "/"); GET
// "/eventlog" (the event viewer, vdm/event_viewer.h). Anything else
// gets the framework's 404. A handler that throws is answered with 500 and
// the failure written to standard error.
#include <functional>
#include <memory>
#include <string>

#include "server/http_server.h"
#include "server/router.h"
#include "tools/ginutils/zip_fs.h"
#include "vdm/app_description.h"
#include "vdm/web_data.h"
#include "vdm/web_proxy.h"

namespace vdm {

// The running server; Close (or destruction) is the immediate close of the
// teardown.
using ServerHandler = std::unique_ptr<server::Server>;

// The user's display settings as the window configuration held them at
// start.
struct DisplaySettings {
  std::string Theme;
  int RefreshRate = 0;
};

// Adds routes and middleware to the server's router after its own (the
// browser bridge's socket and page scripts); runs once, before serving.
using RouteExtension = std::function<void(server::Router&)>;

// The server of the main sequence: the device proxy asks `store` (which must
// outlive the server), the page lists the libraries of the catalogue
// (parameters::GetProcessList and GetPluginList, loaded now if they are not
// yet) and shows whether this process is elevated. Otherwise as below.
ServerHandler runServer(server::Listener& listener, devices::DeviceManager& store, const AppDescription& description,
                        const DisplaySettings& display, server::ServerOptions options = {},
                        RouteExtension extension = {});

// Builds the DataProvider and the routes and starts serving on `listener`
// (which must outlive the server). Never fails: a broken embedded site ends
// the program (it is part of the program), and so does a serving error
// other than the server's closing ("Serve: ..."). Logs "Start Web Server
// HTTP running at <address>" at severity 4, and each request refused for
// its Host at severity 3 (unless the options bring their own hook).
ServerHandler runServer(server::Listener& listener, DeviceLookup devices, const AppDescription& description,
                        const DataSources& sources, server::ServerOptions options = {},
                        RouteExtension extension = {});

// The router with the recovery middleware and every route.
std::shared_ptr<server::Router> getMainHandler(const DataProvider& data, DeviceLookup devices,
                                              const RouteExtension& extension = {});

// The site's files, read from the embedded archive at the first call (the
// program ends when the archive cannot be read).
std::shared_ptr<const ginutils::MemFS> SiteFiles();

// Registers the routes of the site's static files (".html" files left out).
void AddStaticWebsite(server::Router& router);

}  // namespace vdm
