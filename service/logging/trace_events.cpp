/*
 * Owns the process's trace provider and writes the catalogue's events through any provider it is
 * given. Provider() constructs its provider on the first call and keeps it for the life of the
 * process, and registration goes through that instance. Each write first tests IsEnabled at the
 * event's level and keyword. Activity keeps running_ and id_ from Start to Stop, and its
 * destructor uses them to close an activity left open.
 */
#include "logging/trace_events.h"

namespace norvex::trace {

platform::TraceProvider& Provider() {
  static platform::TraceProvider* provider =  // lives until exit, like a registered provider
      new platform::TraceProvider(kProviderName, kProviderGuid);
  return *provider;
}

bool RegisterProvider(platform::TraceProvider::EnableCallback on_enable) {
  return Provider().Register(std::move(on_enable));
}

void UnregisterProvider() { Provider().Unregister(); }

void WriteEvent(const char* name, std::wstring_view instance_name,
                platform::TraceProvider& provider) noexcept {
  if (!provider.IsEnabled(kLevelVerbose, 0)) return;
  provider.Write(name, kLevelVerbose, 0, platform::TraceOpcode::kInfo, 0,
                 {platform::TraceField(kFieldInstanceName, instance_name)});
}

Activity::~Activity() {
  // Writes nothing for an activity that was never started, is already stopped, or whose level and
  // keyword are disabled at that moment.
  if (!running_ || !provider_.IsEnabled(kind_.level, kind_.keyword)) return;
  provider_.Write(kActivityStoppedAutomatically, kind_.level, kind_.keyword,
                  platform::TraceOpcode::kStop, id_, {});
}

void Activity::Start(std::wstring_view instance_name, std::int64_t counter) noexcept {
  running_ = true;
  if (!provider_.IsEnabled(kind_.level, kind_.keyword)) {
    // Zero marks that no id was drawn because the provider was disabled.
    id_ = 0;
    return;
  }
  id_ = provider_.NewActivityId();
  WriteEdge(platform::TraceOpcode::kStart, instance_name, counter);
}

void Activity::Stop(std::wstring_view instance_name, std::int64_t counter) noexcept {
  if (!running_) return;
  running_ = false;
  if (!provider_.IsEnabled(kind_.level, kind_.keyword)) return;
  WriteEdge(platform::TraceOpcode::kStop, instance_name, counter);
}

void Activity::WriteEdge(platform::TraceOpcode opcode, std::wstring_view instance_name,
                         std::int64_t counter) noexcept {
  const platform::TraceField name_field(kFieldInstanceName, instance_name);
  // Only the audio-path kinds add the counter field; the others write the instance name alone.
  if (kind_.has_counter) {
    provider_.Write(kind_.name, kind_.level, kind_.keyword, opcode, id_,
                    {name_field, platform::TraceField(kFieldCounter, counter)});
  } else {
    provider_.Write(kind_.name, kind_.level, kind_.keyword, opcode, id_, {name_field});
  }
}

}  // namespace norvex::trace
