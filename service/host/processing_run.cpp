#include "host/processing_run.h"

#include <stdexcept>

#include "config/config.h"
#include "config/text.h"
#include "logging/log.h"
#include "platform/process.h"
#include "platform/text.h"

namespace norvex {

bool RunProcessing(const helper::CDynLoader& library, platform::Event& stop_event,
                   const std::function<void()>& on_started) {
  const char* version = library.GetVersion()();
  NLOG(LogSeverity::kInfo) << L"Arvix" << L" Version " << platform::FromUtf8(version ? version : "");

  if (library.GetAudioInputCount()() != 1 || library.GetAudioOutputCount()() != 1 ||
      library.GetChannelCount()() != 2 || library.GetSampleRate()() != 48000) {
    NLOG(LogSeverity::kError) << L"The DLL has incompatible settings with this software";
    return false;
  }
  NLOG(LogSeverity::kVerb) << L"Processing blocks of " << library.GetChunkSizeInFrames()()
                           << L" frames";

  // The configuration: creates the save path and the keys, reads the
  // global parameters and hands the certificate paths to the library.
  CConfig config;
  config.LoadGlobal();
  if (!config.SSLCertificate.empty()) {
    platform::SetEnvironmentVariable("SSL_CERTIFICATE_PATH", ToUtf8(config.SSLCertificate));
  }
  if (!config.SSLPrivate.empty()) {
    platform::SetEnvironmentVariable("SSL_PRIVATE_PATH", ToUtf8(config.SSLPrivate));
  }

  on_started();
  if (!stop_event.Wait()) {
    throw std::runtime_error("Wait for event");
  }
  return true;
}

}  // namespace norvex
