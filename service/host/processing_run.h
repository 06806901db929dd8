#pragma once
// The processing part of a console or service run: the processing manager
// from construction to destruction.
//
// Thread: the run's thread. `on_started` is called once the processing runs
// (the console control handler is installed there), never when Init fails
// (the library's settings rejected, the interface watcher not started).
// Registry and event failures propagate as exceptions after every instance
// has been stopped.
#include <functional>

#include "platform/event.h"
#include "processing/dyn_loader.h"

namespace norvex {

// Returns true when the processing ran until the stop event, false when it
// did not start.
bool RunProcessing(helper::CDynLoader& library, const platform::Event& stop_event,
                   const std::function<void()>& on_started);

}  // namespace norvex
