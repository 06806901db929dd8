// The exported C interface of the processing library.
//
// Every name is the export prefix (DSP_EXPORT_PREFIX, "arvix_" for this
// product) followed by the function name of the loader's table, plus the
// unprefixed NORVEX_GetProcessInfo. Each export is declared from the
// contract's function type, so a signature that drifts from the contract
// does not compile.
//
// Variants built for the loader's tests define DSP_OMIT_<name> to leave one
// export out (see CMakeLists.txt); the product build defines none.
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <new>
#include <string>
#include <type_traits>

#include "dsp_instance.h"
#include "dsp_log.h"
#include "instance_services.h"
#include "json_requests.h"
#include "library_settings.h"
#include "library_version.h"
#include "parameter_set.h"
#include "processing/library_contract.h"
#include "sample_format.h"
#include "web_server.h"

#ifndef DSP_EXPORT_PREFIX
// The export prefix is the default here and can be replaced by the build, for example by the
// loader-test variants.
#define DSP_EXPORT_PREFIX arvix_
#endif
// Two-level join so that DSP_EXPORT_PREFIX is expanded before pasting: DSP_NAME(GetVersion)
// becomes arvix_GetVersion rather than DSP_EXPORT_PREFIXGetVersion.
#define DSP_JOIN2(a, b) a##b
#define DSP_JOIN(a, b) DSP_JOIN2(a, b)
#define DSP_NAME(name) DSP_JOIN(DSP_EXPORT_PREFIX, name)
// Two-level stringizing for the same reason: DSP_TEXT(DSP_EXPORT_PREFIX) gives "arvix_", the
// prefix text stored in kProcessInfo.
#define DSP_TEXT2(x) #x
#define DSP_TEXT(x) DSP_TEXT2(x)
// C linkage and default visibility keep each name unmangled and visible, so the loader can find it
// by its plain name.
#define DSP_EXPORT extern "C" __attribute__((visibility("default")))

// For each entry of NVX_LIBRARY_FUNCTIONS this declares the export with the function type behind
// the contract's NvxXxxFn pointer type. The definitions below must therefore match the contract
// exactly. The group and mandatory arguments are not used here.
#define DSP_DECLARE(group, mandatory, name) DSP_EXPORT std::remove_pointer_t<Nvx##name##Fn> DSP_NAME(name);
NVX_LIBRARY_FUNCTIONS(DSP_DECLARE)
#undef DSP_DECLARE
DSP_EXPORT std::remove_pointer_t<NvxGetProcessInfoFn> NORVEX_GetProcessInfo;

namespace {

// Handles are the library's own object pointers cast to the opaque types. Nothing checks that a
// handle really came from this library.
dsp::Instance* AsInstance(NvxInstance handle) { return reinterpret_cast<dsp::Instance*>(handle); }
NvxInstance AsHandle(dsp::Instance* instance) { return reinterpret_cast<NvxInstance>(instance); }
dsp::ParameterSet* AsParameters(NvxParameters handle) { return reinterpret_cast<dsp::ParameterSet*>(handle); }

// A client holds only a raw pointer to its instance. Many clients may share one instance, and
// deleting a client leaves the instance alone.
struct Client {
  dsp::Instance* instance;
};
Client* AsClient(NvxClient handle) { return reinterpret_cast<Client*>(handle); }

// A malloc'ed copy for the host (released by the matching Free function).
char* CopyText(const std::string& text) noexcept {
  // One extra byte carries the terminating zero. When allocation fails the host gets null, and the
  // callers below pass that on unchanged.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Ends what lives beside an instance before the instance itself: its web
// servers (their threads read the instance) and its account services.
void EndInstance(dsp::Instance* instance) {
  // The order matters: web servers stop first because their threads read the instance, then the
  // account services are dropped, and only then is the memory freed.
  dsp::web::StopAllOf(instance);
  dsp::ForgetServicesOf(instance);
  delete instance;
}

// The block size is checked before any instance exists, and the caller's name goes into the log. A
// null save folder becomes an empty string, so Instance::Create never sees null.
NvxInstance CreateInstance(const char* save_folder, NvxParameters parameters, int32_t frames,
                           const char* created_by) {
  if (!dsp::IsValidChunkFrames(frames)) {
    dsp::Log(dsp::kError, "%s: %d frames per block is outside %d to %d", created_by, frames, dsp::kMinChunkFrames,
             dsp::kMaxChunkFrames);
    return nullptr;
  }
  return AsHandle(dsp::Instance::Create(save_folder != nullptr ? save_folder : "", AsParameters(parameters),
                                        frames, created_by));
}

// The third field is the stringized export prefix, so it always matches the names this build
// exports.
const NvxProcessInfo kProcessInfo = {
    "Arvix",
    "norvex.arvix",
    DSP_TEXT(DSP_EXPORT_PREFIX),
    "arvix",
};

}  // namespace

// ---------------------------------------------------------------------------
// Description and facts

#ifndef DSP_OMIT_NORVEX_GetProcessInfo
DSP_EXPORT const NvxProcessInfo* NORVEX_GetProcessInfo(void) { return &kProcessInfo; }
#endif

DSP_EXPORT const char* DSP_NAME(GetVersion)(void) { return dsp::kLibraryVersion; }
// The configured block size, which is also the default that InitProcess, InitProcess2 and
// InitProcess3 with 0 frames use.
DSP_EXPORT int32_t DSP_NAME(GetChunkSizeInFrames)(void) { return dsp::ChunkFrames(); }
// Variants that report other audio settings (for the host's rejection tests)
// define DSP_REPORTED_CHANNELS or DSP_REPORTED_SAMPLE_RATE; the processing
// itself stays as it is.
#ifndef DSP_REPORTED_CHANNELS
#define DSP_REPORTED_CHANNELS dsp::kChannels
#endif
#ifndef DSP_REPORTED_SAMPLE_RATE
#define DSP_REPORTED_SAMPLE_RATE dsp::kSampleRate
#endif
// These report DSP_REPORTED_* values, which a test variant may override, while the processing
// keeps dsp::kChannels and dsp::kSampleRate.
DSP_EXPORT int32_t DSP_NAME(GetChannelCount)(void) { return DSP_REPORTED_CHANNELS; }
DSP_EXPORT int32_t DSP_NAME(GetAudioInputCount)(void) { return dsp::kAudioInputs; }
DSP_EXPORT int32_t DSP_NAME(GetAudioOutputCount)(void) { return dsp::kAudioOutputs; }
DSP_EXPORT int32_t DSP_NAME(GetSampleRate)(void) { return DSP_REPORTED_SAMPLE_RATE; }

DSP_EXPORT int32_t DSP_NAME(GetPossibleChunkSizeInFrames)(int32_t* sizes, int32_t capacity) {
  // Any size in the valid range works; the one offered is the configured one.
  if (sizes != nullptr && capacity >= 1) sizes[0] = dsp::ChunkFrames();
  // The count is always 1, even when nothing was written because sizes is null or capacity is
  // below 1.
  return 1;
}

// ---------------------------------------------------------------------------
// Logging

DSP_EXPORT void DSP_NAME(SetLoggerCallback)(NvxLogCallback callback) { dsp::SetLogCallback(callback); }
// Passed straight to the log level: a message is delivered when 0 < severity <= level, so 4 lets
// fatal through info pass.
DSP_EXPORT void DSP_NAME(SetLogSeverity)(int32_t severity) { dsp::SetLogLevel(severity); }

// ---------------------------------------------------------------------------
// Parameters

DSP_EXPORT NvxParameters DSP_NAME(NewParameters)(void) {
  // nothrow: a failed allocation returns null to the host instead of throwing across the C
  // boundary.
  return reinterpret_cast<NvxParameters>(new (std::nothrow) dsp::ParameterSet());
}

DSP_EXPORT void DSP_NAME(FreeParameters)(NvxParameters parameters) { delete AsParameters(parameters); }

// A null value removes the entry instead of storing one. Map insertion can throw on allocation,
// which becomes -1 rather than escaping into C code.
DSP_EXPORT int32_t DSP_NAME(SetParameter)(NvxParameters parameters, const char* name, const char* value) {
  if (parameters == nullptr || name == nullptr) return -1;
  try {
    if (value == nullptr) {
      AsParameters(parameters)->values.erase(name);
    } else {
      AsParameters(parameters)->values[name] = value;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

// The value is returned as a malloc'ed copy that the host releases with FreeParameterValue. Null
// means either no such name or a failed allocation.
DSP_EXPORT char* DSP_NAME(GetParameter)(NvxParameters parameters, const char* name) {
  if (parameters == nullptr || name == nullptr) return nullptr;
  try {
    const auto& values = AsParameters(parameters)->values;
    auto it = values.find(name);
    return it == values.end() ? nullptr : CopyText(it->second);
  } catch (...) {
    return nullptr;
  }
}

DSP_EXPORT void DSP_NAME(FreeParameterValue)(char* value) { std::free(value); }

#ifndef DSP_OMIT_SetInstanceTracing
DSP_EXPORT void DSP_NAME(SetInstanceTracing)(NvxParameters parameters, const void* provider,
                                             const NvxGuid* activity) {
  // Kept with the parameters; this library writes no trace events of its own.
  if (parameters == nullptr) return;
  dsp::ParameterSet* set = AsParameters(parameters);
  set->trace_provider = provider;
  // The activity is copied by value, so the caller's GUID need not outlive the call. has_activity
  // tells a stored GUID apart from none.
  set->has_activity = activity != nullptr;
  if (activity != nullptr) set->activity = *activity;
}
#endif

// ---------------------------------------------------------------------------
// Instances

DSP_EXPORT NvxInstance DSP_NAME(InitProcess)(NvxParameters parameters) {
  // No save folder is given, so CreateInstance turns the null into an empty string.
  return CreateInstance(nullptr, parameters, dsp::ChunkFrames(), "InitProcess");
}

#ifndef DSP_OMIT_InitProcess2
DSP_EXPORT NvxInstance DSP_NAME(InitProcess2)(const char* save_folder, NvxParameters parameters) {
  return CreateInstance(save_folder, parameters, dsp::ChunkFrames(), "InitProcess2");
}
#endif

#ifndef DSP_OMIT_InitProcess3
DSP_EXPORT NvxInstance DSP_NAME(InitProcess3)(const char* save_folder, NvxParameters parameters,
                                              int32_t block_frames) {
  // A block size of 0 means the configured chunk size. Any other value is checked against
  // kMinChunkFrames to kMaxChunkFrames in CreateInstance.
  return CreateInstance(save_folder, parameters, block_frames == 0 ? dsp::ChunkFrames() : block_frames,
                        "InitProcess3");
}
#endif

DSP_EXPORT void DSP_NAME(TerminateProcess)(NvxInstance instance) {
  if (instance == nullptr) return;
  // Frees without saving: a running update loop leaves without its final save.
  AsInstance(instance)->EndUpdateLoop(/*save=*/false);
  EndInstance(AsInstance(instance));
}

DSP_EXPORT void DSP_NAME(ExitProcess)(NvxInstance instance) {
  if (instance == nullptr) return;
  // A host that forgot to stop the update loop would otherwise leave its
  // thread inside a freed instance.
  AsInstance(instance)->EndUpdateLoop(/*save=*/true);
  // This explicit save covers both cases: a loop that was not running, and changes made after the
  // loop's last save.
  AsInstance(instance)->SaveState();
  // SaveFolder is read here, while the instance still exists; EndInstance below deletes it.
  dsp::Log(dsp::kVerb, "instance in \"%s\" ended", AsInstance(instance)->SaveFolder().c_str());
  EndInstance(AsInstance(instance));
}

#ifndef DSP_OMIT_SaveState
DSP_EXPORT int32_t DSP_NAME(SaveState)(NvxInstance instance) {
  if (instance == nullptr) return -1;
  // The instance's boolean result becomes the contract's 0 or -1.
  return AsInstance(instance)->SaveState() ? 0 : -1;
}
#endif

DSP_EXPORT int32_t DSP_NAME(StartUpdateThread)(NvxInstance instance, int32_t /*flags*/) {
  if (instance == nullptr) return -1;
  // The loop runs on the caller's thread and returns only when it ends, so the host calls this
  // from a thread of its own. The flags are ignored.
  return AsInstance(instance)->RunUpdateLoop();
}

DSP_EXPORT void DSP_NAME(StopUpdateThread)(NvxInstance instance) {
  if (instance != nullptr) AsInstance(instance)->StopUpdateLoop();
}

DSP_EXPORT int32_t DSP_NAME(WaitUpdateThreadReady)(NvxInstance instance, int32_t timeout_ms) {
  if (instance == nullptr) return -1;
  // A false result, such as the loop not becoming ready within timeout_ms, is reported as -1.
  return AsInstance(instance)->WaitUpdateLoopReady(timeout_ms) ? 0 : -1;
}

DSP_EXPORT int32_t DSP_NAME(GetEstimatedDelay)(NvxInstance instance) {
  // Gain, limiter and metering look at no future samples: no delay of their own.
  return instance == nullptr ? -1 : 0;
}

DSP_EXPORT int32_t DSP_NAME(GetProcessChunkFrames)(NvxInstance instance) {
  return instance == nullptr ? -1 : AsInstance(instance)->Frames();
}

// ---------------------------------------------------------------------------
// Audio

DSP_EXPORT float* DSP_NAME(GetBufferIn)(NvxInstance instance) {
  return instance == nullptr ? nullptr : AsInstance(instance)->BufferIn();
}

DSP_EXPORT float* DSP_NAME(GetBufferOut)(NvxInstance instance) {
  return instance == nullptr ? nullptr : AsInstance(instance)->BufferOut();
}

// The pointers are passed through unchecked. The tests pass the instance's own GetBufferIn and
// GetBufferOut buffers here.
DSP_EXPORT int32_t DSP_NAME(ProcessAudio)(NvxInstance instance, const float* input, float* output) {
  return instance == nullptr ? -1 : AsInstance(instance)->ProcessAudio(input, output);
}

DSP_EXPORT int32_t DSP_NAME(ProcessAudio_Planar)(NvxInstance instance, const float* const* input,
                                                 float* const* output) {
  return instance == nullptr ? -1 : AsInstance(instance)->ProcessAudioPlanar(input, output);
}

DSP_EXPORT int32_t DSP_NAME(GetMaxPacketFrame)(NvxInstance instance) {
  return instance == nullptr ? -1 : AsInstance(instance)->MaxPacketFrames();
}

DSP_EXPORT int32_t DSP_NAME(AddAudio)(NvxInstance instance, const void* samples, int32_t frames,
                                      int32_t format) {
  // Null samples are rejected only here: AddPadAudio below reaches AddAudio with null samples
  // through its own path.
  if (instance == nullptr || samples == nullptr) return -1;
  return AsInstance(instance)->AddAudio(samples, frames, format);
}

DSP_EXPORT int32_t DSP_NAME(AddPadAudio)(NvxInstance instance, int32_t frames) {
  // Padding is requested as F32 frames with no sample data.
  return instance == nullptr ? -1 : AsInstance(instance)->AddAudio(nullptr, frames, kNvxFormatF32);
}

DSP_EXPORT int32_t DSP_NAME(GetOutputCount)(NvxInstance instance) {
  return instance == nullptr ? -1 : AsInstance(instance)->OutputCount();
}

DSP_EXPORT int32_t DSP_NAME(GetAudio)(NvxInstance instance, void* samples, int32_t frames, int32_t format) {
  return instance == nullptr ? -1 : AsInstance(instance)->GetAudio(samples, frames, format);
}

// ---------------------------------------------------------------------------
// Formats and conversions

DSP_EXPORT const char* DSP_NAME(GetFormatName)(int32_t format) { return dsp::FormatName(format); }
DSP_EXPORT int32_t DSP_NAME(GetFormatFromName)(const char* name) { return dsp::FormatFromName(name); }
DSP_EXPORT int32_t DSP_NAME(GetBytesFromFormat)(int32_t format) { return dsp::BytesPerSample(format); }

DSP_EXPORT int32_t DSP_NAME(AudioConvertFrom)(const void* samples, float* buffer, int32_t sample_count,
                                              int32_t format) {
  // A negative count is refused before the cast, where -1 would become a huge size_t.
  if (sample_count < 0) return -1;
  return dsp::ConvertFrom(samples, format, buffer, static_cast<size_t>(sample_count)) ? 0 : -1;
}

DSP_EXPORT int32_t DSP_NAME(AudioConvertTo)(const float* buffer, void* samples, int32_t sample_count,
                                            int32_t format) {
  if (sample_count < 0) return -1;
  return dsp::ConvertTo(buffer, samples, format, static_cast<size_t>(sample_count)) ? 0 : -1;
}

DSP_EXPORT int32_t DSP_NAME(StereoToMono)(const float* stereo, float* mono, int32_t frames) {
  // With 0 frames the null pointers are allowed and nothing is touched.
  if (frames < 0 || (frames > 0 && (stereo == nullptr || mono == nullptr))) return -1;
  // Each mono sample is the mean of its pair: 0.5 and -0.5 give 0.
  for (int32_t f = 0; f < frames; ++f) mono[f] = 0.5f * (stereo[2 * f] + stereo[2 * f + 1]);
  return 0;
}

DSP_EXPORT int32_t DSP_NAME(MonoToStereo)(const float* mono, float* stereo, int32_t frames) {
  if (frames < 0 || (frames > 0 && (stereo == nullptr || mono == nullptr))) return -1;
  // Backwards, so that `mono` may be the first half of `stereo`.
  for (int32_t f = frames - 1; f >= 0; --f) {
    // The value is read before its two slots are written. With frames 2 and mono at stereo[0..1],
    // f=1 reads [1] and writes [2],[3], then f=0 reads [0] and writes [0],[1], so no mono value is
    // overwritten before it is read.
    const float value = mono[f];
    stereo[2 * f] = value;
    stereo[2 * f + 1] = value;
  }
  return 0;
}

DSP_EXPORT int32_t DSP_NAME(StereoToMono_Planar)(const float* left, const float* right, float* mono,
                                                 int32_t frames) {
  if (frames < 0 || (frames > 0 && (left == nullptr || right == nullptr || mono == nullptr))) return -1;
  for (int32_t f = 0; f < frames; ++f) mono[f] = 0.5f * (left[f] + right[f]);
  return 0;
}

#ifndef DSP_OMIT_MonoToStereo_Planar
DSP_EXPORT int32_t DSP_NAME(MonoToStereo_Planar)(const float* mono, float* left, float* right, int32_t frames) {
  if (frames < 0 || (frames > 0 && (left == nullptr || right == nullptr || mono == nullptr))) return -1;
  // A forward loop; unlike MonoToStereo it makes no allowance for the buffers overlapping.
  for (int32_t f = 0; f < frames; ++f) {
    const float value = mono[f];
    left[f] = value;
    right[f] = value;
  }
  return 0;
}
#endif

DSP_EXPORT int32_t DSP_NAME(AudioMonoFromLiveStereo)(const void* samples, float* mono, int32_t frames,
                                                     int32_t format) {
  const int32_t bytes = dsp::BytesPerSample(format);
  // An unknown format gives a negative byte count and is refused before any sample is read.
  if (frames < 0 || bytes < 0 || (frames > 0 && (samples == nullptr || mono == nullptr))) return -1;
  // Frame by frame through a two-sample scratch: no allocation on the audio thread.
  const auto* source = static_cast<const unsigned char*>(samples);
  for (int32_t f = 0; f < frames; ++f) {
    float pair[2];
    // Frame f starts f*2*bytes into the source: with 4-byte samples, frame 3 begins at byte 24.
    dsp::ConvertFrom(source + static_cast<size_t>(f) * 2 * bytes, format, pair, 2);
    mono[f] = 0.5f * (pair[0] + pair[1]);
  }
  return 0;
}

DSP_EXPORT int32_t DSP_NAME(AudioMonoToLiveStereo)(const float* mono, void* samples, int32_t frames,
                                                   int32_t format) {
  const int32_t bytes = dsp::BytesPerSample(format);
  if (frames < 0 || bytes < 0 || (frames > 0 && (samples == nullptr || mono == nullptr))) return -1;
  auto* target = static_cast<unsigned char*>(samples);
  for (int32_t f = 0; f < frames; ++f) {
    const float pair[2] = {mono[f], mono[f]};
    // Each frame writes the same value to both channels at f*2*bytes, in the requested format.
    dsp::ConvertTo(pair, target + static_cast<size_t>(f) * 2 * bytes, format, 2);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// JSON clients

DSP_EXPORT NvxClient DSP_NAME(NewClient)(NvxInstance instance) {
  if (instance == nullptr) return nullptr;
  // The client keeps a raw instance pointer, so it must not be used once the instance has ended.
  return reinterpret_cast<NvxClient>(new (std::nothrow) Client{AsInstance(instance)});
}

DSP_EXPORT void DSP_NAME(DeleteClient)(NvxClient client) { delete AsClient(client); }

DSP_EXPORT char* DSP_NAME(ProcessJson)(NvxClient client, const char* request, int32_t* status) {
  if (client == nullptr) {
    // A null client is the only failure that returns no text at all.
    if (status != nullptr) *status = -1;
    return nullptr;
  }
  const dsp::JsonAnswer answer = dsp::HandleJsonRequest(*AsClient(client)->instance, request);
  // A failed request still returns its answer text, with status -1. The returned pointer is null
  // only when the copy cannot be allocated.
  if (status != nullptr) *status = answer.ok ? 0 : -1;
  return CopyText(answer.text);
}

DSP_EXPORT void DSP_NAME(FreeJsonAnswer)(char* answer) { std::free(answer); }

// ---------------------------------------------------------------------------
// Web server (web_server.h): the device page and the live link.

namespace {
// Shared by the three web entries. A null instance gives NVX_NO_SERVER instead of reaching
// dsp::web::Start.
NvxServer StartWebServer(int32_t http_port, int32_t https_port, NvxInstance instance) {
  if (instance == nullptr) return NVX_NO_SERVER;
  return dsp::web::Start(*AsInstance(instance), http_port, https_port);
}
}  // namespace

#ifndef DSP_OMIT_Webserver
DSP_EXPORT NvxServer DSP_NAME(Webserver)(int32_t http_port, int32_t https_port, NvxInstance instance) {
  return StartWebServer(http_port, https_port, instance);
}
#endif

DSP_EXPORT NvxServer DSP_NAME(Webserver_tcp)(NvxInstance instance, int32_t http_port) {
  // This older entry has no HTTPS port, so 0 is passed for it.
  return StartWebServer(http_port, 0, instance);
}

#ifndef DSP_OMIT_Webserver_tcp2
DSP_EXPORT NvxServer DSP_NAME(Webserver_tcp2)(NvxInstance instance, int32_t http_port, int32_t https_port) {
  return StartWebServer(http_port, https_port, instance);
}
#endif

DSP_EXPORT int32_t DSP_NAME(Webserver_Stop)(NvxServer server, int32_t timeout_ms) {
  return dsp::web::Stop(server, timeout_ms);
}

DSP_EXPORT int32_t DSP_NAME(Webserver_Status)(NvxServer server) { return dsp::web::Status(server); }

// Application health is not kept by this library.
DSP_EXPORT int32_t DSP_NAME(Webserver_SetAppHealth)(NvxServer, const char*) { return -1; }
// Always null, to match SetAppHealth, which always fails.
DSP_EXPORT char* DSP_NAME(Webserver_GetAppHealth)(NvxServer) { return nullptr; }
DSP_EXPORT void DSP_NAME(Webserver_FreeString)(char* text) { std::free(text); }

// ---------------------------------------------------------------------------
// Metadata, presets, buses

DSP_EXPORT int32_t DSP_NAME(SetMetadata)(NvxInstance instance, const char* key, const char* value) {
  // Any exception from SetMetadata is mapped to -1 so that none crosses the C boundary.
  if (instance == nullptr || key == nullptr || value == nullptr) return -1;
  try {
    AsInstance(instance)->SetMetadata(key, value);
    return 0;
  } catch (...) {
    return -1;
  }
}

DSP_EXPORT int32_t DSP_NAME(SetMetadataMulti)(NvxInstance instance, const char* const* keys,
                                              const char* const* values, int32_t count) {
  // A count of 0 succeeds even with null arrays.
  if (instance == nullptr || count < 0 || (count > 0 && (keys == nullptr || values == nullptr))) return -1;
  for (int32_t i = 0; i < count; ++i) {
    // Through the exported SetMetadata, so each pair gets the same null checks. The first failure
    // stops the loop, and the pairs set before it stay set.
    if (DSP_NAME(SetMetadata)(instance, keys[i], values[i]) != 0) return -1;
  }
  return 0;
}

DSP_EXPORT char* DSP_NAME(GetMetadataInfos)(NvxInstance instance) {
  if (instance == nullptr) return nullptr;
  try {
    const nlohmann::json infos = AsInstance(instance)->Metadata();
    // The dump is compact, and error_handler_t::replace puts U+FFFD in place of invalid UTF-8
    // instead of throwing.
    return CopyText(infos.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    return nullptr;
  }
}

DSP_EXPORT void DSP_NAME(FreeMetadataInfos)(char* infos) { std::free(infos); }

// Presets live in the instance's save folder and are handled through JSON
// requests (json_requests.h); the host's preset folder is kept, change notes
// are accepted.
DSP_EXPORT int32_t DSP_NAME(SetPresetManager)(NvxInstance instance, const char* preset_folder) {
  if (instance == nullptr || preset_folder == nullptr) return -1;
  try {
    AsInstance(instance)->SetPresetFolder(preset_folder);
    return 0;
  } catch (...) {
    return -1;
  }
}

DSP_EXPORT int32_t DSP_NAME(PresetManager_InformChange)(NvxInstance instance, const char* preset_name) {
  if (instance == nullptr || preset_name == nullptr) return -1;
  // This only logs at kVerb2, which is 6, so at the default level of 4 nothing is written.
  dsp::Log(dsp::kVerb2, "preset \"%s\" changed", preset_name);
  return 0;
}

// Buses are kept per instance; this library routes no audio over them.
DSP_EXPORT NvxBus DSP_NAME(NewBus)(void) { return reinterpret_cast<NvxBus>(new (std::nothrow) dsp::Bus()); }
DSP_EXPORT void DSP_NAME(FreeBus)(NvxBus bus) { delete reinterpret_cast<dsp::Bus*>(bus); }

DSP_EXPORT int32_t DSP_NAME(SetInstanceBus)(NvxInstance instance, NvxBus bus) {
  if (instance == nullptr) return -1;
  // The bus pointer, null included, is handed to the instance unchecked.
  AsInstance(instance)->SetBus(reinterpret_cast<dsp::Bus*>(bus));
  return 0;
}

DSP_EXPORT void DSP_NAME(SetInstanceTracingProcessActivity)(NvxInstance, const NvxGuid*) {
  // Called per block on the audio thread; this library writes no trace
  // events, so there is nothing to nest.
}
