// The plug-in libraries "norvex.tidewell" and "norvex.quillmark": the C
// interface through which a host finds out which plug-ins are present, with
// their names, versions and audio facts. What the plug-ins show on a device
// card comes from the processing library (plugin_standins.h); these
// libraries only describe themselves.
//
// One source, built once per plug-in: PLUGIN_NAME, PLUGIN_VERSION,
// PLUGIN_FLAGS and PLUGIN_INSERT_POSITION say which. Fixture builds define
// PLUGIN_OMIT_<name> to leave one function out (see CMakeLists.txt).
#include <stdint.h>

#include "library_settings.h"
#include "process/procloader/plugin_contract.h"

#ifndef PLUGIN_NAME
#error "PLUGIN_NAME must name the plug-in"
#endif
#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION "0.0.0"
#endif
#ifndef PLUGIN_FLAGS
#define PLUGIN_FLAGS 0
#endif
#ifndef PLUGIN_INSERT_POSITION
#define PLUGIN_INSERT_POSITION 0
#endif

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

PLUGIN_EXPORT const char* NORVEX_Plugin_GetVersion(void) { return PLUGIN_VERSION; }

#ifndef PLUGIN_OMIT_GetName
PLUGIN_EXPORT const char* NORVEX_Plugin_GetName(void) { return PLUGIN_NAME; }
#endif

#ifndef PLUGIN_OMIT_GetFlags
PLUGIN_EXPORT uint32_t NORVEX_Plugin_GetFlags(void) { return PLUGIN_FLAGS; }
#endif

// The plug-ins work inside the processing library's instances, so their
// audio facts are the library's.
PLUGIN_EXPORT uint32_t NORVEX_Plugin_GetChannelCount(void) { return dsp::kChannels; }
PLUGIN_EXPORT uint32_t NORVEX_Plugin_GetAudioInputCount(void) { return dsp::kAudioInputs; }
PLUGIN_EXPORT uint32_t NORVEX_Plugin_GetAudioOutputCount(void) { return dsp::kAudioOutputs; }
PLUGIN_EXPORT uint32_t NORVEX_Plugin_GetSampleRate(void) { return dsp::kSampleRate; }
PLUGIN_EXPORT uint32_t NORVEX_Plugin_GetInsertPosition(void) { return PLUGIN_INSERT_POSITION; }
