#include "host/processing_run.h"

#include <stdexcept>

#include "logging/log.h"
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

  on_started();
  if (!stop_event.Wait()) {
    throw std::runtime_error("Wait for event");
  }
  return true;
}

}  // namespace norvex
