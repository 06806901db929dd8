// The registry watcher thread of a processing instance: while the audio
// flows it follows the device's instance key and applies new ports, a new
// name and a new password without interrupting the transfer loop.
#include "config/config_errors.h"
#include "devices/endpoint_naming.h"
#include "logging/log.h"
#include "logging/thread_name.h"
#include "platform/process.h"
#include "processing/admin_account.h"
#include "processing/instance.h"
#include "processing/registry_change.h"

namespace norvex {

void CInstance::RunRegistryWatcher(CEvent* watcher_stop) {
  trace::Activity watch(trace::kRegistryWatch);
  try {
    const std::wstring name = DisplayName();
    watch.Start(name);
    logging::SetThreadName(name);
    platform::SetCurrentThreadPriority(platform::ThreadPriority::kNormal);
    while (!reload_.load() && !stop_.load()) {
      if (WaitForEvents({watcher_stop, &registry_event_}) == watcher_stop) break;
      std::lock_guard lock(mutex_);
      if (reload_.load()) continue;
      trace::WriteEvent(trace::kGotRegistryChange, display_name_);
      // Armed before reading: a value written while this thread reads is
      // then seen by the next round instead of being lost until some later
      // change (a burst of renames must end on the last name).
      ArmRegistryWatch();
      const uint32_t mask = config_->Load();
      HandleRegistryChange(mask);
    }
    watch.Stop(DisplayName());
  } catch (const RegistryError&) {
    NLOG(LogSeverity::kWarn) << L"Registry lost for " << DisplayName();
    RequestStop();
  } catch (const std::exception& e) {
    NLOG(LogSeverity::kFatal) << L"watchreg thread exception for " << DisplayName() << L": " << e.what()
                              << L" - stopping this instance";
    RequestStop();
  } catch (...) {
    NLOG(LogSeverity::kFatal) << L"watchreg thread unknown exception for " << DisplayName()
                              << L" - stopping this instance";
    RequestStop();
  }
}

// Under the instance mutex, on the registry watcher. A cycle without a
// library instance moves audio unprocessed and has no server, names or
// account to change: only the display name follows.
void CInstance::HandleRegistryChange(uint32_t mask) {
  const bool processing = wrapper_ && wrapper_->HasInstance();
  DispatchRegistryChange(
      mask, {[&] {
               trace::WriteEvent(trace::kRegistryWebChange, display_name_);
               if (!processing) return;
               wrapper_->StopWebServer();
               StartWebServerLocked();
             },
             [&] {
               trace::WriteEvent(trace::kRegistryNameChange, display_name_);
               SetDisplayNameLocked(config_->Name);
               if (processing) ApplyDeviceName(interface_path_, *wrapper_, display_name_);
             },
             [&] {
               trace::WriteEvent(trace::kRegistryPasswordChange, display_name_);
               if (processing) ApplyAdminPassword(*wrapper_, config_->GetAdminPassword(), false);
             }});
}

}  // namespace norvex
