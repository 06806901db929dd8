/*
 * Wraps the processing library's C handles in owning C++ objects. CInstance takes a parameters
 * handle when built; Create makes the library instance, runs the library's update loop on its own
 * thread and waits until the loop is ready. Close undoes this in order: it stops the web server,
 * then stops and joins the update thread, then calls ExitProcess. CClient owns one JSON
 * conversation and deletes it in its destructor. EscapeJsonText turns wide text into UTF-8 that
 * can sit inside a JSON string.
 */
#include "processing/library_instance.h"

#include <cstdio>
#include <new>

#include "platform/text.h"

namespace norvex {
namespace library {

namespace {
// How long Create waits for the library's update loop, and how long a web
// server may take to stop.
constexpr int32_t kUpdateThreadReadyTimeoutMs = 5000;
constexpr int32_t kWebServerStopTimeoutMs = 1000;
}  // namespace

// ---------------------------------------------------------------------------
// CClient

std::shared_ptr<CInstance::CClient> CInstance::CClient::Create(helper::CDynLoader* library,
                                                               NvxInstance instance) {
  NvxClient handle = library->NewClient()(instance);
  // A null client becomes std::bad_alloc; if make_shared then throws, the handle is deleted before
  // rethrowing.
  if (handle == nullptr) throw std::bad_alloc();
  try {
    return std::make_shared<CClient>(library, handle);
  } catch (...) {
    library->DeleteClient()(handle);
    throw;
  }
}

CInstance::CClient::~CClient() {
  if (handle_ != nullptr) library_->DeleteClient()(handle_);
}

std::string CInstance::CClient::Send(const std::string& request) const {
  int32_t status = 0;
  // The status is not read here, so an error answer comes back as text like any other answer.
  char* answer = library_->ProcessJson()(handle_, request.c_str(), &status);
  if (answer == nullptr) return {};
  std::string copy;
  // Guarded so that FreeJsonAnswer still runs when copying the answer throws.
  try {
    copy = answer;
  } catch (...) {
    library_->FreeJsonAnswer()(answer);
    throw;
  }
  library_->FreeJsonAnswer()(answer);
  return copy;
}

// ---------------------------------------------------------------------------
// CInstance

CInstance::CInstance(helper::CDynLoader* library) : library_(library) {
  parameters_ = library_->NewParameters()();
  if (parameters_ == nullptr) throw std::bad_alloc();
}

CInstance::~CInstance() {
  Close();
  library_->FreeParameters()(parameters_);
}

bool CInstance::Create(const std::string& save_folder) {
  Close();  // a second Create replaces the earlier library instance
  const int32_t frames = library_->GetChunkSizeInFrames()();
  // InitProcess3 belongs to an optional group and may be null; InitProcess2 is the fallback.
  if (NvxInitProcess3Fn init3 = library_->InitProcess3(); init3 != nullptr) {
    instance_ = init3(save_folder.c_str(), parameters_, frames);
  } else {
    instance_ = library_->InitProcess2()(save_folder.c_str(), parameters_);
  }
  if (instance_ == nullptr) return false;

  // StartUpdateThread blocks its caller until StopUpdateThread, so it needs its own thread before
  // the wait. On a timeout Create returns false but keeps the instance and thread, and Close
  // releases them later.
  update_thread_ = std::thread(&CInstance::RunUpdateThread, this);
  return library_->WaitUpdateThreadReady()(instance_, kUpdateThreadReadyTimeoutMs) >= 0;
}

void CInstance::RunUpdateThread() {
  OnUpdateThreadStart();
  library_->StartUpdateThread()(instance_, 0);
  OnUpdateThreadStop();
}

bool CInstance::StartWebServer(int http_port, int https_port) {
  NvxWebserverFn start = library_->Webserver();
  NvxWebserver_StatusFn status_of = library_->Webserver_Status();
  if (start == nullptr || status_of == nullptr) return false;
  web_server_ = start(http_port, https_port, instance_);
  if (web_server_ == NVX_NO_SERVER) return false;
  return WebServerListens(http_port, https_port, status_of(web_server_));
}

bool WebServerListens(int http_port, int https_port, int32_t status) noexcept {
  // The library answers -1 for a server it does not know; taken as bits it
  // would claim both ports listen.
  if (status < 0) return false;
  // A port of 0 is not opened and needs no bit. Example: http 8080, https 0, status 1 gives true;
  // status 2 gives false.
  const bool http_ok = http_port == 0 || (status & NVX_SERVER_HTTP_LISTENING) != 0;
  const bool https_ok = https_port == 0 || (status & NVX_SERVER_HTTPS_LISTENING) != 0;
  return http_ok && https_ok;
}

void CInstance::StopWebServer() {
  if (web_server_ == NVX_NO_SERVER) return;
  if (NvxWebserver_StopFn stop = library_->Webserver_Stop(); stop != nullptr) {
    stop(web_server_, kWebServerStopTimeoutMs);
  }
  web_server_ = NVX_NO_SERVER;
}

void CInstance::Close() {
  // Does nothing when there is no instance or when owns_instance_ is false.
  if (instance_ == nullptr || !owns_instance_) return;
  StopWebServer();
  if (update_thread_.joinable()) {
    // The loop only ends on this call; joining first would wait forever.
    library_->StopUpdateThread()(instance_);
    update_thread_.join();
  }
  library_->ExitProcess()(instance_);
  instance_ = nullptr;
}

float* CInstance::BufferIn() const noexcept {
  return instance_ != nullptr ? library_->GetBufferIn()(instance_) : nullptr;
}

float* CInstance::BufferOut() const noexcept {
  return instance_ != nullptr ? library_->GetBufferOut()(instance_) : nullptr;
}

std::shared_ptr<CInstance::CClient> CInstance::NewClient() const {
  // A missing instance is reported the same way as a client that could not be created.
  if (instance_ == nullptr) throw std::bad_alloc();
  return CClient::Create(library_, instance_);
}

std::string CInstance::SendJsonRequest(const std::string& request) const {
  // Each request gets a fresh client, which is deleted when the returned pointer goes away after
  // Send.
  return NewClient()->Send(request);
}

}  // namespace library

// ---------------------------------------------------------------------------

std::string EscapeJsonText(std::wstring_view text) {
  const std::string utf8 = platform::ToUtf8(text);
  std::string out;
  out.reserve(utf8.size() + 8);
  for (const char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace norvex
