// The processing library object and its loader.
#include <array>
#include <string>

#include "process/procloader/function_table.h"
#include "process/procloader/library_file.h"
#include "process/procloader/logger_slot.h"
#include "process/procloader/procloader.h"

namespace procloader {
namespace {

// Groups start at 1 and are resolved in this order; kGroups takes the last value, so a group added
// after kConverter must also become kGroups.
enum Group : int { kBasic = 1, kParameters, kInstance, kClient, kWebServer, kConvert, kConverter };
constexpr int kGroups = kConverter;

// The processing library's functions, group by group; within a group the
// required ones (0), then each optional subgroup in its order.
constexpr FunctionEntry kFunctions[] = {
    {kBasic, 0, "GetVersion"},
    {kBasic, 0, "GetChunkSizeInFrames"},
    {kBasic, 0, "GetChannelCount"},
    {kBasic, 0, "GetAudioInputCount"},
    {kBasic, 0, "GetAudioOutputCount"},
    {kBasic, 0, "GetSampleRate"},
    {kBasic, 0, "SetLogSeverity"},
    {kBasic, 0, "SetLoggerCallback"},
    {kBasic, 1, "GetPossibleChunkSizeInFrames"},
    {kParameters, 0, "NewParameters"},
    {kParameters, 0, "FreeParameters"},
    {kParameters, 0, "SetParameter"},
    {kParameters, 0, "GetParameter"},
    {kParameters, 0, "FreeParameterValue"},
    {kParameters, 1, "NewBus"},
    {kParameters, 1, "FreeBus"},
    {kParameters, 1, "SetInstanceBus"},
    {kParameters, 2, "SetPresetManager"},
    {kInstance, 0, "InitProcess2"},
    {kInstance, 0, "ExitProcess"},
    {kInstance, 0, "StartUpdateThread"},
    {kInstance, 0, "WaitUpdateThreadReady"},
    {kInstance, 0, "StopUpdateThread"},
    {kInstance, 0, "ProcessAudio"},
    {kInstance, 0, "ProcessAudio_Planar"},
    {kInstance, 0, "GetBufferIn"},
    {kInstance, 0, "GetBufferOut"},
    {kInstance, 0, "GetEstimatedDelay"},
    {kInstance, 1, "SaveState"},
    {kInstance, 2, "SetMetadata"},
    {kInstance, 2, "GetMetadataInfos"},
    {kInstance, 2, "FreeMetadataInfos"},
    {kInstance, 3, "PresetManager_InformChange"},
    {kInstance, 4, "TerminateProcess"},
    {kInstance, 5, "InitProcess3"},
    {kInstance, 5, "GetProcessChunkFrames"},
    {kClient, 0, "NewClient"},
    {kClient, 0, "DeleteClient"},
    {kClient, 0, "ProcessJson"},
    {kClient, 0, "FreeJsonAnswer"},
    {kWebServer, 1, "Webserver"},
    {kWebServer, 1, "Webserver_Stop"},
    {kWebServer, 1, "Webserver_Status"},
    {kWebServer, 1, "Webserver_tcp2"},
    {kConvert, 0, "AudioConvertFrom"},
    {kConvert, 0, "AudioConvertTo"},
    {kConvert, 0, "StereoToMono"},
    {kConvert, 0, "MonoToStereo"},
    {kConvert, 0, "StereoToMono_Planar"},
    {kConvert, 0, "MonoToStereo_Planar"},
    {kConvert, 0, "AudioMonoFromLiveStereo"},
    {kConvert, 0, "AudioMonoToLiveStereo"},
    {kConverter, 1, "GetAudioConverter"},
    {kConverter, 1, "FreeAudioConverter"},
    {kConverter, 1, "AudioConverter_From"},
    {kConverter, 1, "AudioConverter_To"},
};
constexpr std::size_t kFunctionCount = std::size(kFunctions);
constexpr std::size_t kGetVersion = IndexOf(kFunctions, "GetVersion");
constexpr std::size_t kSetLogSeverity = IndexOf(kFunctions, "SetLogSeverity");
constexpr std::size_t kSetLoggerCallback = IndexOf(kFunctions, "SetLoggerCallback");
// Webserver opens optional subgroup 1 of kWebServer; its address alone decides HasWebServer.
constexpr std::size_t kWebserver = IndexOf(kFunctions, "Webserver");

using GetVersionFn = const char* (*)();
using SetLogSeverityFn = void (*)(int32_t);
using LogCallback = void (*)(int32_t, const char*);
using SetLoggerCallbackFn = void (*)(LogCallback);

// Holds the processing library's handle, the prefix of its exports and their addresses; built by
// Load, which hands it out only when Resolve succeeds, after which its methods only read the
// addresses.
class process final : public Process {
 public:
  process(std::string name, dynlib::Library lib, std::string funcheader)
      : name_(std::move(name)), lib_(std::move(lib)), funcheader_(std::move(funcheader)) {}

  // Resolves the table; ErrMissingFunction when a required function lacks.
  errors::Error Resolve() {
    ResolveState state;
    // Groups are resolved in order and the first one with a missing required function ends the
    // loop, leaving later groups unresolved; groups without required functions, such as kWebServer
    // and kConverter, make ResolveGroup return false and never fail the load.
    for (int group = 1; group <= kGroups; ++group) {
      if (ResolveGroup(lib_, funcheader_, kFunctions, group, functions_, state) &&
          state.incomplete) {
        // The handle is forgotten before the error is returned, since Load discards the object.
        lib_.Close();
        return MissingFunctionError(state);
      }
    }
    return {};
  }

  void Close() override { lib_.Close(); }
  std::string GetName() const override { return name_; }
  std::string GetVersion() const override {
    // A null version text from the library becomes an empty string.
    const char* version = At<GetVersionFn>(kGetVersion)();
    return version != nullptr ? version : "";
  }
  // The candidate path that loaded, for example the executable's folder joined with "norvex.arvix"
  // plus the suffix.
  std::string GetLibraryPath() const override { return lib_.GetPath(); }
  bool HasWebServer() const override {
    // Webserver is the first entry of its subgroup: when it is missing the subgroup stops and this
    // answers false; when it is found this answers true even if a later entry of the subgroup was
    // not.
    return functions_[kWebserver] != nullptr;
  }
  void SetLogSeverity(LogSeverity severity) override {
    // Recorded process-wide first, so LastLogSeverity answers the last severity given to any
    // processing library, e.g. 7 after SetLogSeverity(7).
    SetLastLogSeverity(severity);
    At<SetLogSeverityFn>(kSetLogSeverity)(severity);
  }
  void RegisterLogger(std::shared_ptr<Logger> logger) override {
    // The slot is process-wide: registering on one library replaces the logger every other linked
    // library logs through.
    SetSlotLogger(std::move(logger));
    // Outside the slot's lock: a library that logs while its callback is
    // being set calls go_log, which takes the lock for reading.
    At<SetLoggerCallbackFn>(kSetLoggerCallback)(&go_log);
  }

 private:
  // A required function of the basic group: always resolved once loaded.
  template <typename F>
  F At(std::size_t index) const {
    return reinterpret_cast<F>(functions_[index]);
  }

  std::string name_;
  dynlib::Library lib_;
  std::string funcheader_;
  // One slot per kFunctions entry at the same index, null until resolved and null for anything an
  // optional subgroup skipped.
  std::array<void*, kFunctionCount> functions_{};
};

}  // namespace

std::pair<std::shared_ptr<Process>, errors::Error> Load(const std::string& name,
                                                        const std::string& library,
                                                        const std::string& prefix,
                                                        const std::string& shortname) {
  // The same candidate search as for plug-ins, on a path such as "norvex.arvix" plus the system's
  // suffix.
  auto [lib, err] = LocateLibrary(LibraryFilePath(library));
  if (err) return {nullptr, err};
  // The prefix, e.g. "arvix_", is stored as funcheader_ and put before every name looked up,
  // giving "arvix_GetVersion".
  auto loaded = std::make_shared<process>(name, std::move(lib), prefix);
  if (errors::Error missing = loaded->Resolve()) return {nullptr, missing};
  return {loaded, {}};
}

}  // namespace procloader
