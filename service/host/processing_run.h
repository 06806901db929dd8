#pragma once
// The processing part of a console or service run.
//
// Today this checks the loaded library's audio settings, creates the save
// path and the configuration keys, reads the global parameters and then
// waits for the stop event; the per-device processing manager takes its
// place as it is built.
//
// Thread: the run's thread. `on_started` is called once the processing runs
// (the console control handler is installed there), never when the library
// is rejected. Registry failures propagate as exceptions.
#include <functional>

#include "platform/event.h"
#include "processing/dyn_loader.h"

namespace norvex {

// Returns true when the processing ran until the stop event, false when it
// did not start (the library's settings were rejected).
bool RunProcessing(const helper::CDynLoader& library, platform::Event& stop_event,
                   const std::function<void()>& on_started);

}  // namespace norvex
