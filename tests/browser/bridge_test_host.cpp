// A program that serves the manager's page through the browser bridge with
// a few bindings of its own, for the browser tests and the bound-call
// benchmark: the manager's web server and bridge, without the stores.
//
// Prints "ADDRESS <url with the token>" on standard output once serving
// (the log goes there too), then runs the window's loop on the main thread
// until standard input ends. Bindings:
//   go_getDevicesCount()  -> 2 (a fixed count: no device store here)
//   go_echo(...values)    -> the list of its arguments
//   go_evalBack(script)   -> null; evaluates `script` in every page
//   go_evalBig(bytes)     -> null; evaluates a script of that many bytes
//                            that sets window.__big, in every page
// Init scripts: GO_EMBEDED_APP, and window.__scriptsBeforeInit (how many
// <script> elements the page had when the Init scripts ran).
// With --isolated the answers carry the cross-origin isolation fields, which
// give the page a fine timer (for the benchmark).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bridge/bridge_window.h"
#include "server/http_server.h"
#include "tools/plog/plog.h"
#include "vdm/web_server.h"

int main(int argc, char** argv) {
  const bool isolated = argc > 1 && std::string(argv[1]) == "--isolated";
  plog::Init(plog::info);
  auto [listener, error] = server::Listener::Listen("127.0.0.1:0");
  if (error) {
    std::fprintf(stderr, "bridge test host: %s\n", error.Text().c_str());
    return 1;
  }
  auto [window, window_error] = bridge::NewBridgeWindow(listener->Port());
  if (window_error) {
    std::fprintf(stderr, "bridge test host: %s\n", window_error.Text().c_str());
    return 1;
  }
  bridge::BridgeWindow& page = *window;
  page.Bind("go_getDevicesCount", [](const std::string&, const std::string&) { return webview::BindReply{0, "2"}; });
  page.Bind("go_echo", [](const std::string&, const std::string& request) { return webview::BindReply{0, request}; });
  page.Bind("go_evalBack", [&page](const std::string&, const std::string& request) {
    const auto args = nlohmann::json::parse(request, nullptr, false);
    if (args.is_discarded() || args.size() != 1 || !args[0].is_string()) {
      return webview::BindReply{-1, "\"function arguments mismatch\""};
    }
    page.Eval(args[0].get<std::string>());
    return webview::BindReply{};
  });
  page.Bind("go_evalBig", [&page](const std::string&, const std::string& request) {
    const auto args = nlohmann::json::parse(request, nullptr, false);
    if (args.is_discarded() || args.size() != 1 || !args[0].is_number_unsigned()) {
      return webview::BindReply{-1, "\"function arguments mismatch\""};
    }
    std::string script = "window.__big = true; //";
    script.resize(std::max<size_t>(script.size(), args[0].get<size_t>()), 'x');
    page.Eval(script);
    return webview::BindReply{};
  });
  page.Init("const GO_EMBEDED_APP = true;");
  page.Init("window.__scriptsBeforeInit = document.scripts.length;");

  vdm::AppDescription description;
  description.Title = "Arvix bridge test";
  vdm::DataSources sources;
  vdm::ServerHandler server = vdm::runServer(
      *listener, [](const std::string&) { return std::pair<uint32_t, errors::Error>{0, errors::New("no devices here")}; },
      description, sources, {}, [&page, isolated](server::Router& router) {
        page.Install(router);
        if (!isolated) return;
        router.Use([](server::Context& context, const std::function<void()>& next) {
          next();
          context.Resp().header.Set("Cross-Origin-Opener-Policy", "same-origin");
          context.Resp().header.Set("Cross-Origin-Embedder-Policy", "require-corp");
        });
      });
  page.Navigate("http://" + listener->Addr() + "/");
  std::cout << "ADDRESS " << page.Address() << std::endl;

  std::thread input([&page] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    page.Terminate();
  });
  page.Run();
  input.join();
  page.Destroy();
  server->Close();
  listener->Close();
  return 0;
}
