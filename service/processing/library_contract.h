#pragma once
// The calling contract of the processing library ("norvex.arvix").
//
// The processing library is a separate shared library that both the service
// and the manager load at run time. It exports plain C functions whose names
// are an export prefix (for this product "arvix_") followed by the names in
// NVX_LIBRARY_FUNCTIONS below, plus one unprefixed function,
// NORVEX_GetProcessInfo, that tells the prefix. The same library sources are
// built for sibling products with other prefixes; this header is shared by
// the loader and by every build of the library.
//
// Conventions of every function:
//   - C calling convention, no exceptions cross the boundary.
//   - Handles are opaque pointers owned by the library; the caller releases
//     each with its matching Free/Delete/Exit function.
//   - Texts are zero-terminated UTF-8. A text returned by a function named
//     "Get..." without a matching "Free..." belongs to the library and stays
//     valid until the library is unloaded.
//   - Counts and sizes are 32-bit signed; a negative result means failure.
//   - Audio buffers are 32-bit float, two channels interleaved (left, right,
//     left, ...), nominal full scale +-1.0, one block = chunk-size frames.
//     The planar variants take one pointer per channel instead.
//   - Sample formats for the conversion functions are NvxSampleFormat values;
//     the driver's native format is kNvxFormatS32 (5): 32-bit signed
//     integers, two channels interleaved.
//
// Threads: ProcessAudio, ProcessAudio_Planar, AudioConvertFrom/To and the
// mono/stereo helpers are called on the audio thread and neither allocate
// nor lock. Every other function may block briefly and may be called from
// any thread, except that one instance's functions are not called while
// ExitProcess or TerminateProcess for it runs.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Description record returned by NORVEX_GetProcessInfo. The loader relies on
// the third pointer-sized field being the export prefix; the field order is
// therefore fixed.
typedef struct NvxProcessInfo {
  const char* name;        // display name of the product, e.g. "Arvix"
  const char* library;     // library path without its extension, e.g. "norvex.arvix"
  const char* prefix;      // export prefix, e.g. "arvix_"
  const char* shortname;   // short name, e.g. "arvix"
} NvxProcessInfo;

// Unprefixed export name of the description function.
#define NVX_PROCESS_INFO_EXPORT "NORVEX_GetProcessInfo"
typedef const NvxProcessInfo* (*NvxGetProcessInfoFn)(void);

// ---------------------------------------------------------------------------
// Opaque handles.
typedef struct NvxParametersTag* NvxParameters;  // creation parameters of an instance
typedef struct NvxInstanceTag* NvxInstance;      // one processing instance
typedef struct NvxClientTag* NvxClient;          // one JSON conversation with an instance
typedef struct NvxBusTag* NvxBus;                // a bus shared between instances

// A web server of an instance, identified by a small integer; -1 is "none".
typedef int32_t NvxServer;
#define NVX_NO_SERVER ((NvxServer)-1)

// Bits of Webserver_Status.
#define NVX_SERVER_HTTP_LISTENING 1
#define NVX_SERVER_HTTPS_LISTENING 2

// A 128-bit identifier laid out as Windows' GUID (activity ids for tracing).
typedef struct NvxGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} NvxGuid;

// Sample formats of the conversion functions. All carry two channels
// interleaved unless the function says mono.
typedef enum NvxSampleFormat {
  kNvxFormatS16 = 1,  // 16-bit signed integer, full scale 32768
  kNvxFormatF32 = 4,  // 32-bit float, full scale 1.0
  kNvxFormatS32 = 5,  // 32-bit signed integer, full scale 2^31 (the driver's format)
} NvxSampleFormat;

// Log callback: severity on the service's scale (0 none, 1 fatal, 2 error,
// 3 warn, 4 info, 5 verb ... 10 debug) and the message. Called from any
// thread of the library, never from the audio thread; the text is valid only
// during the call.
typedef void (*NvxLogCallback)(int severity, const char* text);

// ---------------------------------------------------------------------------
// Function types, one per prefixed export. The comment says what passes and
// what comes back; "-1" stands for any negative failure result.

// Library facts.
typedef const char* (*NvxGetVersionFn)(void);              // version text
typedef int32_t (*NvxGetChunkSizeInFramesFn)(void);         // frames per processing block
typedef int32_t (*NvxGetChannelCountFn)(void);              // 2
typedef int32_t (*NvxGetAudioInputCountFn)(void);           // 1
typedef int32_t (*NvxGetAudioOutputCountFn)(void);          // 1
typedef int32_t (*NvxGetSampleRateFn)(void);                // 48000
// Writes at most `capacity` possible chunk sizes to `sizes`; returns how many
// exist (may exceed capacity). Never called by the service.
typedef int32_t (*NvxGetPossibleChunkSizeInFramesFn)(int32_t* sizes, int32_t capacity);

// Logging.
typedef void (*NvxSetLoggerCallbackFn)(NvxLogCallback callback);  // null stops logging
typedef void (*NvxSetLogSeverityFn)(int32_t severity);             // highest severity passed on

// Creation parameters: a set of named texts.
typedef NvxParameters (*NvxNewParametersFn)(void);                 // null when out of memory
typedef void (*NvxFreeParametersFn)(NvxParameters parameters);
// 0 on success, -1 for a null handle or name. A null value removes the name.
typedef int32_t (*NvxSetParameterFn)(NvxParameters parameters, const char* name, const char* value);
// Copy of the value (release with FreeParameterValue), null when unset.
typedef char* (*NvxGetParameterFn)(NvxParameters parameters, const char* name);
typedef void (*NvxFreeParameterValueFn)(char* value);

// Instances. The save folder is where an instance keeps its state; it is
// created when missing. Each returns null on failure.
typedef NvxInstance (*NvxInitProcessFn)(NvxParameters parameters);  // no save folder: nothing persists
typedef NvxInstance (*NvxInitProcess2Fn)(const char* save_folder, NvxParameters parameters);
// As InitProcess2 with the block size the caller will use (0: the library's chunk size).
typedef NvxInstance (*NvxInitProcess3Fn)(const char* save_folder, NvxParameters parameters,
                                         int32_t block_frames);
typedef void (*NvxTerminateProcessFn)(NvxInstance instance);  // frees without saving the state
typedef void (*NvxExitProcessFn)(NvxInstance instance);       // saves the state, then frees
typedef int32_t (*NvxSaveStateFn)(NvxInstance instance);      // writes the state now; 0 or -1
// Runs the update loop on the calling thread until StopUpdateThread; 0 when
// it ended normally, -1 when the loop was already running or the handle is null.
typedef int32_t (*NvxStartUpdateThreadFn)(NvxInstance instance, int32_t flags);
typedef void (*NvxStopUpdateThreadFn)(NvxInstance instance);
// 0 when the update loop is ready, -1 when not ready within timeout_ms.
typedef int32_t (*NvxWaitUpdateThreadReadyFn)(NvxInstance instance, int32_t timeout_ms);
typedef int32_t (*NvxGetEstimatedDelayFn)(NvxInstance instance);   // frames of processing delay
typedef int32_t (*NvxGetProcessChunkFramesFn)(NvxInstance instance);  // the instance's block frames

// Audio (audio thread).
typedef float* (*NvxGetBufferInFn)(NvxInstance instance);   // 2 x block frames, interleaved
typedef float* (*NvxGetBufferOutFn)(NvxInstance instance);  // 2 x block frames, interleaved
// Processes one block; the buffers may be the instance's own or the caller's.
typedef int32_t (*NvxProcessAudioFn)(NvxInstance instance, const float* input, float* output);
typedef int32_t (*NvxProcessAudio_PlanarFn)(NvxInstance instance, const float* const* input,
                                           float* const* output);

// Formats.
typedef const char* (*NvxGetFormatNameFn)(int32_t format);        // null for an unknown format
typedef int32_t (*NvxGetFormatFromNameFn)(const char* name);       // -1 for an unknown name
typedef int32_t (*NvxGetBytesFromFormatFn)(int32_t format);        // bytes per sample, -1 unknown

// Block-free streaming: the caller pushes any number of frames and pulls the
// processed frames as blocks complete. Uses the instance's own buffers, so it
// is not mixed with ProcessAudio on one instance.
typedef int32_t (*NvxGetMaxPacketFrameFn)(NvxInstance instance);   // most frames per AddAudio
// Frames accepted, -1 when more than GetMaxPacketFrame or the output backlog is full.
typedef int32_t (*NvxAddAudioFn)(NvxInstance instance, const void* samples, int32_t frames,
                                 int32_t format);
typedef int32_t (*NvxAddPadAudioFn)(NvxInstance instance, int32_t frames);  // pushes silence
typedef int32_t (*NvxGetOutputCountFn)(NvxInstance instance);  // processed frames waiting
// Frames written to `samples` (at most `frames`), -1 on a bad argument.
typedef int32_t (*NvxGetAudioFn)(NvxInstance instance, void* samples, int32_t frames, int32_t format);

// Conversions (audio thread). `sample_count` counts samples of all channels;
// the return is 0 or -1 for an unknown format or a bad argument. Conversion
// to integers rounds to nearest and clips at full scale.
typedef int32_t (*NvxAudioConvertFromFn)(const void* samples, float* buffer, int32_t sample_count,
                                         int32_t format);
typedef int32_t (*NvxAudioConvertToFn)(const float* buffer, void* samples, int32_t sample_count,
                                       int32_t format);
// Mono helpers: mono = (left + right) / 2, stereo = mono on both channels.
typedef int32_t (*NvxStereoToMonoFn)(const float* stereo, float* mono, int32_t frames);
typedef int32_t (*NvxMonoToStereoFn)(const float* mono, float* stereo, int32_t frames);
typedef int32_t (*NvxStereoToMono_PlanarFn)(const float* left, const float* right, float* mono,
                                            int32_t frames);
typedef int32_t (*NvxMonoToStereo_PlanarFn)(const float* mono, float* left, float* right,
                                            int32_t frames);
// Interleaved stereo in `format` to float mono, and back.
typedef int32_t (*NvxAudioMonoFromLiveStereoFn)(const void* samples, float* mono, int32_t frames,
                                                int32_t format);
typedef int32_t (*NvxAudioMonoToLiveStereoFn)(const float* mono, void* samples, int32_t frames,
                                              int32_t format);

// JSON conversation. A client must be deleted before its instance ends.
typedef NvxClient (*NvxNewClientFn)(NvxInstance instance);  // null on failure
typedef void (*NvxDeleteClientFn)(NvxClient client);
// Answers one JSON request. `status` is in-out: 0 on entry; on return 0 when
// the request was carried out, -1 when the answer is an error. The answer
// (release with FreeJsonAnswer) is null only for a null client.
typedef char* (*NvxProcessJsonFn)(NvxClient client, const char* request, int32_t* status);
typedef void (*NvxFreeJsonAnswerFn)(char* answer);

// Web server of an instance (127.0.0.1). A port of 0 is not opened.
typedef NvxServer (*NvxWebserver_tcpFn)(NvxInstance instance, int32_t http_port);
typedef NvxServer (*NvxWebserver_tcp2Fn)(NvxInstance instance, int32_t http_port, int32_t https_port);
typedef NvxServer (*NvxWebserverFn)(int32_t http_port, int32_t https_port, NvxInstance instance);
typedef int32_t (*NvxWebserver_StopFn)(NvxServer server, int32_t timeout_ms);  // 0 when stopped
typedef int32_t (*NvxWebserver_StatusFn)(NvxServer server);  // NVX_SERVER_* bits, -1 unknown
// Health report of the hosting application shown by the web server (JSON text).
typedef int32_t (*NvxWebserver_SetAppHealthFn)(NvxServer server, const char* health);
typedef char* (*NvxWebserver_GetAppHealthFn)(NvxServer server);  // release with Webserver_FreeString
typedef void (*NvxWebserver_FreeStringFn)(char* text);

// Metadata (now-playing information and the like) of an instance.
typedef int32_t (*NvxSetMetadataFn)(NvxInstance instance, const char* key, const char* value);
typedef int32_t (*NvxSetMetadataMultiFn)(NvxInstance instance, const char* const* keys,
                                         const char* const* values, int32_t count);
// JSON object of the current metadata; release with FreeMetadataInfos.
typedef char* (*NvxGetMetadataInfosFn)(NvxInstance instance);
typedef void (*NvxFreeMetadataInfosFn)(char* infos);

// Presets: the folder where named presets live, and a note that a preset
// file changed outside the library.
typedef int32_t (*NvxSetPresetManagerFn)(NvxInstance instance, const char* preset_folder);
typedef int32_t (*NvxPresetManager_InformChangeFn)(NvxInstance instance, const char* preset_name);

// Buses shared between instances.
typedef NvxBus (*NvxNewBusFn)(void);
typedef void (*NvxFreeBusFn)(NvxBus bus);
typedef int32_t (*NvxSetInstanceBusFn)(NvxInstance instance, NvxBus bus);  // null bus detaches

// Tracing context: the caller's trace provider and the activity the
// instance's events nest in. Both may be null.
typedef void (*NvxSetInstanceTracingFn)(NvxParameters parameters, const void* provider,
                                        const NvxGuid* activity);
typedef void (*NvxSetInstanceTracingProcessActivityFn)(NvxInstance instance, const NvxGuid* activity);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// The loader's table: every prefixed export, in table order, with its group
// and whether the group is mandatory. A mandatory group fails the load when
// any member is missing; an optional group stops at its first missing member
// and leaves it and the rest of the group unresolved.
// X(group, mandatory, Name) - the function type is Nvx<Name>Fn.
#define NVX_LIBRARY_FUNCTIONS(X)                 \
  X(1, true, GetVersion)                         \
  X(1, true, GetChunkSizeInFrames)               \
  X(1, true, GetChannelCount)                    \
  X(1, true, GetAudioInputCount)                 \
  X(1, true, GetAudioOutputCount)                \
  X(1, true, GetSampleRate)                      \
  X(1, true, SetLoggerCallback)                  \
  X(1, true, SetLogSeverity)                     \
  X(1, true, NewParameters)                      \
  X(1, true, FreeParameters)                     \
  X(1, true, SetParameter)                       \
  X(1, true, GetParameter)                       \
  X(1, true, FreeParameterValue)                 \
  X(1, true, InitProcess)                        \
  X(1, true, InitProcess2)                       \
  X(1, true, TerminateProcess)                   \
  X(1, true, ExitProcess)                        \
  X(1, true, StartUpdateThread)                  \
  X(1, true, StopUpdateThread)                   \
  X(1, true, WaitUpdateThreadReady)              \
  X(1, true, ProcessAudio)                       \
  X(1, true, ProcessAudio_Planar)                \
  X(1, true, GetBufferIn)                        \
  X(1, true, GetBufferOut)                       \
  X(1, true, GetEstimatedDelay)                  \
  X(1, true, GetFormatName)                      \
  X(1, true, GetFormatFromName)                  \
  X(1, true, GetBytesFromFormat)                 \
  X(1, true, GetMaxPacketFrame)                  \
  X(1, true, AddAudio)                           \
  X(1, true, AddPadAudio)                        \
  X(1, true, GetOutputCount)                     \
  X(1, true, GetAudio)                           \
  X(1, true, AudioConvertFrom)                   \
  X(1, true, AudioConvertTo)                     \
  X(1, true, StereoToMono)                       \
  X(1, true, MonoToStereo)                       \
  X(1, true, AudioMonoFromLiveStereo)            \
  X(1, true, AudioMonoToLiveStereo)              \
  X(1, true, NewClient)                          \
  X(1, true, DeleteClient)                       \
  X(1, true, ProcessJson)                        \
  X(1, true, FreeJsonAnswer)                     \
  X(1, true, SaveState)                          \
  X(2, false, Webserver_tcp)                     \
  X(2, false, Webserver_tcp2)                    \
  X(2, false, Webserver)                         \
  X(2, false, Webserver_Stop)                    \
  X(2, false, Webserver_Status)                  \
  X(3, true, StereoToMono_Planar)                \
  X(3, true, MonoToStereo_Planar)                \
  X(4, false, SetMetadata)                       \
  X(4, false, GetMetadataInfos)                  \
  X(4, false, FreeMetadataInfos)                 \
  X(4, false, SetPresetManager)                  \
  X(4, false, PresetManager_InformChange)        \
  X(4, false, GetPossibleChunkSizeInFrames)      \
  X(4, false, GetProcessChunkFrames)             \
  X(4, false, InitProcess3)                      \
  X(5, false, NewBus)                            \
  X(5, false, FreeBus)                           \
  X(5, false, SetInstanceBus)                    \
  X(6, false, SetMetadataMulti)                  \
  X(7, false, Webserver_SetAppHealth)            \
  X(7, false, Webserver_GetAppHealth)            \
  X(7, false, Webserver_FreeString)              \
  X(8, false, SetInstanceTracing)                \
  X(8, false, SetInstanceTracingProcessActivity)
