#include "host/processing_run.h"

#include "processing/processing_manager.h"

namespace norvex {

bool RunProcessing(helper::CDynLoader& library, const platform::Event& stop_event,
                   const std::function<void()>& on_started) {
  CProcessing processing(&library);
  if (!processing.Init()) return false;
  on_started();
  // The destructor stops the watcher too, so an exception out of the run
  // still stops and removes every instance first.
  processing.RunUntilStopped(stop_event);
  processing.StopWatcher();
  return true;
}

}  // namespace norvex
