// The servers of bench/proxy.sh: a device web server (the processing
// library stand-in, loaded here) and the manager's web server proxying to it
// under "/dev/<key>/". Before serving the HTTP benchmark it measures the
// live-link round trip (one subscription and its answer) directly and
// through the proxy, alternating, and prints
//   LINK direct_us=<median> proxied_us=<median> direct_p99_us=.. proxied_p99_us=..
//   READY device_port=<port> manager_port=<port> key=<key> loops=<the manager server's event loops>
// then serves until its standard input ends.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "processing/dyn_loader.h"
#include "vdm/web_server.h"
#include "web_test_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kKey = "ROOT_BENCH_0001";
const std::string kSubscription =
    R"({"change":{"processorname":null,"settings":{"general":{"operate":null}},"presetinfo":{"name":null},)"
    R"("vu":{"in":{"standby":null,"vu":{"pk":null,"hold":null,"vu":null}},"out":{"vu":{"pk":null,"hold":null,"vu":null}}}}})";

// Microseconds of one subscription round trip, or -1 on failure.
double RoundTrip(webtest::Link& link) {
  const auto start = Clock::now();
  if (!link.Send(kSubscription)) return -1;
  if (!link.Receive()) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 2000;
  norvex::helper::CDynLoader loader;
  if (!loader.LoadProcessingLibrary(L"norvex.arvix.so")) {
    std::fprintf(stderr, "cannot load norvex.arvix.so\n");
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / ("proxy_bench_" + std::to_string(::getpid()));
  NvxParameters parameters = loader.NewParameters()();
  NvxInstance instance = loader.InitProcess3()(folder.c_str(), parameters, 256);
  loader.FreeParameters()(parameters);
  if (instance == nullptr) return 1;
  int device_port = 0;
  NvxServer device_server = NVX_NO_SERVER;
  for (int attempt = 0; attempt < 5 && device_server == NVX_NO_SERVER; ++attempt) {
    device_port = webtest::FreePort();
    device_server = loader.Webserver()(device_port, 0, instance);
  }
  if (device_server == NVX_NO_SERVER) return 1;

  auto [listener, error] = server::Listener::Listen("127.0.0.1:0");
  if (error) {
    std::fprintf(stderr, "%s\n", error.Text().c_str());
    return 1;
  }
  vdm::AppDescription description;
  auto server = vdm::runServer(
      *listener,
      [device_port](const std::string& key) -> std::pair<uint32_t, errors::Error> {
        if (key != kKey) return {0, errors::New("device not found")};
        return {static_cast<uint32_t>(device_port), {}};
      },
      description, vdm::DataSources{});

  {
    auto direct = webtest::OpenLink(device_port);
    auto proxied = webtest::OpenLink(listener->Port(), {}, false, "/dev/" + kKey + "/wscloud");
    if (!direct || !proxied) {
      std::fprintf(stderr, "cannot open the live links\n");
      return 1;
    }
    std::vector<double> direct_us, proxied_us;
    for (int i = 0; i < rounds; ++i) {
      const double d = RoundTrip(*direct), p = RoundTrip(*proxied);
      if (d < 0 || p < 0) {
        std::fprintf(stderr, "a live link failed\n");
        return 1;
      }
      direct_us.push_back(d);
      proxied_us.push_back(p);
    }
    std::printf("LINK direct_us=%.1f proxied_us=%.1f direct_p99_us=%.1f proxied_p99_us=%.1f\n",
                Percentile(direct_us, 0.5), Percentile(proxied_us, 0.5), Percentile(direct_us, 0.99),
                Percentile(proxied_us, 0.99));
  }
  std::printf("READY device_port=%d manager_port=%d key=%s loops=%d\n", device_port, listener->Port(), kKey.c_str(),
              server->Loops());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->Close();
  loader.Webserver_Stop()(device_server, 1000);
  loader.ExitProcess()(instance);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
