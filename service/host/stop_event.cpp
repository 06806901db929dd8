/*
 * Returns one function-local static event, created on the first call and shared by every caller.
 */
#include "host/stop_event.h"

namespace norvex {

platform::Event& StopEvent() {
  static platform::Event event;
  return event;
}

}  // namespace norvex
