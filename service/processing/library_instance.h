#pragma once
// norvex::library::CInstance: the wrapper of one instance of the processing
// library, and CClient, one JSON conversation with it. (The per-device
// processing instance that drives a wrapper is norvex::CInstance.)
//
// Threads: the wrapper is created, used and destroyed on one thread (a
// device's instance thread). Create starts the library's update loop on a
// thread of its own, which calls OnUpdateThreadStart before the loop and
// OnUpdateThreadStop after it; Close stops and joins that thread. The audio
// calls (buffers) may be made on the owning thread while the update loop
// runs.
//
// Ownership: the wrapper owns its parameters handle, the library instance
// (ended in Close) and the web server handle; it does not own the loader,
// which outlives every wrapper.
//
// A derived class that overrides the update-thread hooks must call Close()
// in its own destructor: the base destructor runs after the derived part is
// gone, and the update thread would otherwise call a hook of a destroyed
// object while it winds down.
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "processing/dyn_loader.h"
#include "processing/library_contract.h"

namespace norvex {
namespace library {

class CInstance {
 public:
  // One JSON conversation with a library instance. Held by a shared pointer
  // for the time of one request (or one naming pass); the last holder's
  // release deletes the library's client. Must not outlive the library
  // instance it was made for.
  class CClient {
   public:
    // Creates a client of `instance` (NewClient); a null client throws
    // std::bad_alloc, as the library fails only when it runs out of memory.
    static std::shared_ptr<CClient> Create(helper::CDynLoader* library, NvxInstance instance);

    CClient(helper::CDynLoader* library, NvxClient handle) noexcept
        : library_(library), handle_(handle) {}
    ~CClient();  // DeleteClient
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    NvxClient Handle() const noexcept { return handle_; }

    // Sends one request (ProcessJson with a status of 0) and returns a copy
    // of the answer, released at once with FreeJsonAnswer; empty when the
    // library gave none.
    std::string Send(const std::string& request) const;

   private:
    helper::CDynLoader* library_;
    NvxClient handle_;
  };

  // Creates the parameters (NewParameters); a null handle throws
  // std::bad_alloc.
  explicit CInstance(helper::CDynLoader* library);
  virtual ~CInstance();  // Close, then FreeParameters
  CInstance(const CInstance&) = delete;
  CInstance& operator=(const CInstance&) = delete;

  // Called on the update thread before and after the library's update loop.
  virtual void OnUpdateThreadStart() {}
  virtual void OnUpdateThreadStop() {}

  // Creates the library instance with its save folder (UTF-8): InitProcess3
  // with the library's chunk size when the library has it, else
  // InitProcess2. Then starts the update thread and waits up to 5000 ms for
  // the library to report it ready. Returns true when the instance exists
  // and the update loop is ready; false when either failed (an instance
  // whose loop was not ready in time is kept and processes anyway). May
  // throw std::system_error when no thread can be started.
  bool Create(const std::string& save_folder);

  // Starts the library's web server on the given ports (0: not opened).
  // True when every requested port listens; false when the library has no
  // web server, when none could be started, or when a port does not listen
  // (the server handle is kept then and stopped by StopWebServer/Close).
  bool StartWebServer(int http_port, int https_port);
  // Stops a running web server (up to 1000 ms) and forgets it.
  void StopWebServer();

  // Ends the library instance: stops the web server, stops and joins the
  // update thread, frees the instance (ExitProcess). Safe to call again.
  void Close();

  helper::CDynLoader* Library() const noexcept { return library_; }
  NvxParameters Parameters() const noexcept { return parameters_; }
  NvxInstance Handle() const noexcept { return instance_; }
  bool HasInstance() const noexcept { return instance_ != nullptr; }
  NvxServer WebServer() const noexcept { return web_server_; }

  // The instance's audio buffers (GetBufferIn/GetBufferOut): two channels
  // interleaved, chunk-size frames. Null without a library instance.
  float* BufferIn() const noexcept;
  float* BufferOut() const noexcept;

  // A client of this wrapper's library instance. Throws std::bad_alloc when
  // the library gives none (also when there is no library instance).
  std::shared_ptr<CClient> NewClient() const;

  // Sends one JSON request through a fresh client and returns the copied
  // answer (empty when none came back). Same failures as NewClient.
  std::string SendJsonRequest(const std::string& request) const;

 private:
  void RunUpdateThread();

  helper::CDynLoader* library_;          // not owning
  NvxParameters parameters_ = nullptr;   // from NewParameters, freed in the destructor
  NvxInstance instance_ = nullptr;       // from InitProcess3/InitProcess2, null when none
  std::thread update_thread_;            // runs the library's update loop
  NvxServer web_server_ = NVX_NO_SERVER; // from Webserver, NVX_NO_SERVER when none
  bool owns_instance_ = true;            // Close ends the library instance
};

// Whether a web server's status (Webserver_Status) shows every requested
// port listening. A negative status is the library's failure answer (an
// unknown server), never a set of bits.
bool WebServerListens(int http_port, int https_port, int32_t status) noexcept;

}  // namespace library

// Writes `text` as the inside of a JSON string (UTF-8): quotation mark and
// backslash are preceded by a backslash; backspace, form feed, line feed,
// carriage return and tab take their two-character escapes; every other
// control character below U+0020 becomes \u00XX so that the request stays
// valid JSON.
std::string EscapeJsonText(std::wstring_view text);

}  // namespace norvex
