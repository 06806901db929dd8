#pragma once
// The service's trace provider "Arvix.drv" and its catalogue of events.
//
// Activities follow a processing instance's life and its audio loop: Start
// writes the activity's name with opcode 1 under a fresh activity id, Stop
// writes it again with opcode 2 and the same id. An activity object that is
// destroyed after Start without Stop writes "ActivityStoppedAutomatically"
// (opcode 2, no fields) at its kind's level and keyword. Single events have
// opcode 0, level 5, no keyword and the field "inst_name".
//
// While no consumer enables the provider, every call here costs one level
// and keyword test. Activity objects belong to one thread at a time.
#include <cstdint>
#include <string_view>

#include "platform/trace.h"

namespace norvex::trace {

inline constexpr const char* kProviderName = "Arvix.drv";
inline constexpr const char* kProviderGuid = "{F4EFD698-2AC5-4378-A303-7CCA788880B3}";

inline constexpr std::uint64_t kKeywordInstanceLife = std::uint64_t{1} << 44;
inline constexpr std::uint64_t kKeywordAudioPath = std::uint64_t{1} << 45;
inline constexpr std::uint64_t kKeywordRegistryWatch = std::uint64_t{1} << 46;
inline constexpr std::uint8_t kLevelInformational = 4;
inline constexpr std::uint8_t kLevelVerbose = 5;

inline constexpr const char* kFieldInstanceName = "inst_name";
inline constexpr const char* kFieldCounter = "counter";
inline constexpr const char* kActivityStoppedAutomatically = "ActivityStoppedAutomatically";

// The process's provider (registered only while a run is active).
platform::TraceProvider& Provider();
// Registers the provider at the start of a run; false when it already was.
bool RegisterProvider(platform::TraceProvider::EnableCallback on_enable = {});
void UnregisterProvider();

struct ActivityKind {
  const char* name;
  std::uint8_t level;
  std::uint64_t keyword;
  bool has_counter;  // carries "counter" besides "inst_name"
};

inline constexpr ActivityKind kWdmThread{"WDM thread", kLevelInformational, kKeywordInstanceLife, false};
inline constexpr ActivityKind kCreatingInstance{"Creating instance", kLevelVerbose, kKeywordInstanceLife, false};
inline constexpr ActivityKind kOpeningDriver{"Opening driver", kLevelVerbose, kKeywordInstanceLife, false};
inline constexpr ActivityKind kLoop{"Loop", kLevelVerbose, kKeywordInstanceLife, false};
inline constexpr ActivityKind kAudioLoop{"Audio Loop", kLevelVerbose, kKeywordAudioPath, true};
inline constexpr ActivityKind kReadingAudio{"Reading audio", kLevelVerbose, kKeywordAudioPath, true};
inline constexpr ActivityKind kWritingAudio{"Writing audio", kLevelVerbose, kKeywordAudioPath, true};
inline constexpr ActivityKind kProcessingAudio{"Processing audio", kLevelVerbose, kKeywordAudioPath, true};
inline constexpr ActivityKind kConvertingAudioIn{"Converting audio in", kLevelVerbose, kKeywordAudioPath, true};
inline constexpr ActivityKind kConvertingAudioOut{"Converting audio out", kLevelVerbose, kKeywordAudioPath, true};
inline constexpr ActivityKind kRegistryWatch{"registry watch", kLevelVerbose, kKeywordRegistryWatch, false};

inline constexpr const ActivityKind* kAllActivities[] = {
    &kWdmThread,      &kCreatingInstance,  &kOpeningDriver,      &kLoop,
    &kAudioLoop,      &kReadingAudio,      &kWritingAudio,       &kProcessingAudio,
    &kConvertingAudioIn, &kConvertingAudioOut, &kRegistryWatch};

// Single events.
inline constexpr const char* kCreatingInstanceFailed = "Creating instance failed";
inline constexpr const char* kStoppingInstance = "Stopping instance";
inline constexpr const char* kStoppedInstance = "Stopped instance";
inline constexpr const char* kOpeningDriverFailed = "Opening driver failed";
inline constexpr const char* kOpeningDriverFailedRetry = "Opening driver failed, waiting before retry";
inline constexpr const char* kClosingDriver = "Closing driver";
inline constexpr const char* kClosedDriver = "Closed driver";
inline constexpr const char* kGotRegistryChange = "Got registry change";
inline constexpr const char* kRegistryNameChange = "Registry change: Name change";
inline constexpr const char* kRegistryPasswordChange = "Registry change: Password change";
inline constexpr const char* kRegistryWebChange = "Registry change: Web change";
inline constexpr const char* kRegistryLost = "Registry lost";

inline constexpr const char* kAllSingleEvents[] = {
    kCreatingInstanceFailed, kStoppingInstance,   kStoppedInstance,        kOpeningDriverFailed,
    kOpeningDriverFailedRetry, kClosingDriver,    kClosedDriver,           kGotRegistryChange,
    kRegistryNameChange,     kRegistryPasswordChange, kRegistryWebChange, kRegistryLost};

// Writes a single event (one of the names above) for an instance.
void WriteEvent(const char* name, std::wstring_view instance_name,
                platform::TraceProvider& provider = Provider()) noexcept;

class Activity {
 public:
  explicit Activity(const ActivityKind& kind, platform::TraceProvider& provider = Provider()) noexcept
      : kind_(kind), provider_(provider) {}
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

  // `counter` is written only for kinds that carry it (the audio path).
  void Start(std::wstring_view instance_name, std::int64_t counter = 0) noexcept;
  void Stop(std::wstring_view instance_name, std::int64_t counter = 0) noexcept;

  bool Running() const noexcept { return running_; }
  std::uint64_t Id() const noexcept { return id_; }

 private:
  void WriteEdge(platform::TraceOpcode opcode, std::wstring_view instance_name,
                 std::int64_t counter) noexcept;

  const ActivityKind& kind_;
  platform::TraceProvider& provider_;
  std::uint64_t id_ = 0;
  bool running_ = false;
};

}  // namespace norvex::trace
