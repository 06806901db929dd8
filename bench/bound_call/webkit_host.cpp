// The bound-call benchmark in the manager's desktop window (WebKitGTK): the
// manager's web server, a desktop window on its page with go_getDevicesCount
// (a fixed count, as in the bridge's test host) and go_benchResult, and the
// benchmark's page script injected with Init. The server's answers carry
// the cross-origin isolation fields, which is what makes the page's timer
// fine enough to measure (WebKit gives a coarse one, 1 ms, otherwise). Prints "RESULT_JSON <json>"
// (the page's measurements) and ends; ends with status 1 when the page
// reports an error or nothing comes within the deadline.
//   arvix-bound-call-webkit [CALLS]
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "server/http_server.h"
#include "tools/plog/plog.h"
#include "vdm/web_server.h"
#include "webview/desktop_window.h"

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 3000;
  plog::Init(plog::warning);
  std::ifstream file(ARVIX_BOUND_CALL_PAGE_JS);
  std::stringstream page_script;
  page_script << file.rdbuf();
  if (!file || page_script.str().empty()) {
    std::fprintf(stderr, "bound-call: cannot read %s\n", ARVIX_BOUND_CALL_PAGE_JS);
    return 1;
  }
  auto [listener, listen_error] = server::Listener::Listen("127.0.0.1:0");
  if (listen_error) {
    std::fprintf(stderr, "bound-call: %s\n", listen_error.Text().c_str());
    return 1;
  }
  vdm::AppDescription description;
  description.Title = "Arvix bound-call benchmark";
  vdm::ServerHandler server = vdm::runServer(
      *listener, [](const std::string&) { return std::pair<uint32_t, errors::Error>{0, errors::New("no devices here")}; },
      description, vdm::DataSources{}, {}, [](server::Router& router) {
        router.Use([](server::Context& context, const std::function<void()>& next) {
          next();
          context.Resp().header.Set("Cross-Origin-Opener-Policy", "same-origin");
          context.Resp().header.Set("Cross-Origin-Embedder-Policy", "require-corp");
        });
      });

  auto [window, window_error] = webview::NewWindow(false, platform::NativeWindow{});
  if (window_error) {
    std::fprintf(stderr, "bound-call: %s\n", window_error.Text().c_str());
    return 1;
  }
  std::string result;
  window->Bind("go_getDevicesCount", [](const std::string&, const std::string&) { return webview::BindReply{0, "2"}; });
  window->Bind("go_benchResult", [&](const std::string&, const std::string& request) {
    result = request;
    window->Terminate();
    return webview::BindReply{};
  });
  window->Init(page_script.str() + "\nwindow.addEventListener('load', function () {\n  arvixBoundCallBench(" +
               std::to_string(calls) +
               ").then(function (r) { go_benchResult(r); }, function (e) { go_benchResult({error: String(e)}); });\n});\n");
  window->Navigate("http://" + listener->Addr() + "/");

  // Every wait has a deadline: the window's loop too.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread deadline([&] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::minutes(10), [&] { return finished; })) window->Terminate();
  });
  window->Run();
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_all();
  deadline.join();
  window->Destroy();
  server->Close();
  if (result.empty() || result.find("\"error\"") != std::string::npos) {
    std::fprintf(stderr, "bound-call: the page gave no measurements: %s\n", result.empty() ? "(nothing)" : result.c_str());
    return 1;
  }
  std::cout << "RESULT_JSON " << result << std::endl;
  return 0;
}
