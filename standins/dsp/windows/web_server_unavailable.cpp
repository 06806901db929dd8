// The device's web server in the Windows build of the processing library
// stand-in: not available. It serves HTTP and HTTPS from one server over
// OpenSSL, and Debian ships no Windows build of OpenSSL. Starting one logs
// why and answers -1, "no port listens", which hosts already handle.
#include "web_server.h"

#include "dsp_log.h"

namespace dsp::web {

int32_t Start(Instance&, int32_t http_port, int32_t https_port) noexcept {
  Log(kError, "web server on ports %d and %d cannot start: this Windows build has no web server (no OpenSSL)",
      http_port, https_port);
  return -1;
}

int32_t Status(int32_t) noexcept { return -1; }

int32_t Stop(int32_t, int32_t) noexcept { return -1; }

void StopAllOf(const Instance*) noexcept {}

}  // namespace dsp::web
