#pragma once
// The process's registry change watcher.
//
// One thread per process, started by the first registration. It sleeps in
// poll() on an inotify descriptor watching the folders of the hives that
// have armed registrations, and on an eventfd that this process's writers
// and new registrations poke. Writers of every process announce each
// committed change by writing the hive's "-changes" file (ChangesFile); the
// database and log files themselves are written before a commit becomes
// visible, so their events are ignored. When woken it reads each such hive's change
// journal from the oldest position still needed, fires the registrations
// that a row matches (writes 1 to their event descriptor and forgets them),
// and advances the others. As a safety net against a lost file notification
// it also looks once a second.
//
// Registrations hold a duplicate of the caller's event descriptor, so firing
// never touches a closed or reused descriptor of the caller.
#include <cstdint>
#include <memory>
#include <string>

#include "registry_store.h"

namespace platform::registry::detail {

struct WatchRequest {
  std::shared_ptr<Store> store;
  int64_t key = 0;
  std::string lineage;     // of the watched key
  bool subtree = false;
  uint32_t filter = 0;     // kNotifyChange* bits
  uint64_t since = 0;      // journal rows after this one count
  uint64_t owner = 0;      // the handle that armed it
  int event_fd = -1;       // owned: a duplicate of the caller's event
};

// Arms a registration; takes ownership of request.event_fd (closed on
// failure too). Returns 0 or a Windows error code (8 when the watcher
// thread or inotify cannot be started).
uint32_t ArmWatch(WatchRequest request);

// Fires and forgets every registration armed by `owner` (its handle closes).
void ReleaseWatches(uint64_t owner);

}  // namespace platform::registry::detail
